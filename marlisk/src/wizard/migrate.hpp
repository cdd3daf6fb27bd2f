#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "forward.hpp"
#include "paths.hpp"
#include "wizard/ask.hpp"
#include "wizard/error.hpp"

// `wizard migrate`: takes a 3.x probe over to the new configuration, keeping only its probe id.
namespace marlisk::wizard::migrate {

// What to do about an invalid configuration in the way of a migration: the forced command, with
// the 3.x file and the path options of this run.
std::string invalid_config_guidance(const std::filesystem::path& legacy, const Paths& paths);

// Refuses to run over an existing configuration, asks the connection settings, settles the CA
// trust and can test the connection before anything is written; then one provisioning step. The
// 3.x file (`from`, else the one at the platform's 3.x place) is only read. The text: where the
// configuration went, the access token, that Quarn keeps the probe once it is approved, and the
// restart hint.
std::expected<std::string, WizardError> run(const velkor_provisioning::Provisioning& platform,
                                            support::runtime::Runtime& runtime, Terminal terminal,
                                            const Paths& paths,
                                            std::optional<std::filesystem::path> from);

}  // namespace marlisk::wizard::migrate
