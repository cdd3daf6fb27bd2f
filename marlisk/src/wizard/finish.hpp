#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "forward.hpp"
#include "paths.hpp"
#include "support/uuid.hpp"
#include "velkor_config/address.hpp"
#include "velkor_config/file.hpp"
#include "velkor_provisioning/lib.hpp"
#include "wizard/error.hpp"
#include "wizard/parse.hpp"

// The one provisioning step that ends the wizard and the migration, and the text they give back.
namespace marlisk::wizard {

// What a run settled. An answer without a value keeps what is configured, so the wizard never
// removes a setting.
struct Answers {
  support::Uuid id;
  std::optional<std::string> name;
  velkor_config::Protocol protocol;
  velkor_config::Host address;
  Port port;
  std::optional<velkor_config::DnsName> server_name;
  velkor_provisioning::CaTrust ca;
  bool force;  // a new identity key even if one exists
};

// Writes the configuration at `config_path` and keeps or creates the key at --secret-path (else
// the well-known place), without a connection test. The text: where the configuration went, a
// blank line, the access-token text, then `closing` on a line of its own.
std::expected<std::string, WizardError> finish(const velkor_provisioning::Provisioning& platform,
                                               support::runtime::Runtime& runtime,
                                               const Paths& paths,
                                               std::filesystem::path config_path, Answers answers,
                                               std::string_view closing);

}  // namespace marlisk::wizard
