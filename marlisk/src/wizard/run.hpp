#pragma once

#include <expected>
#include <string>

#include "forward.hpp"
#include "paths.hpp"
#include "wizard/ask.hpp"
#include "wizard/error.hpp"

namespace marlisk::wizard {

// The `wizard` command: creates or changes the configuration question by question, with the
// existing configuration's values (or a 3.x probe's id) as defaults, and ends in one provisioning
// step. Nothing is written before that step, so a run abandoned at a question changes no file.
// The text: where the configuration went, the access token, and the restart hint.
std::expected<std::string, WizardError> run(const velkor_provisioning::Provisioning& platform,
                                            support::runtime::Runtime& runtime, Terminal terminal,
                                            const Paths& paths);

}  // namespace marlisk::wizard
