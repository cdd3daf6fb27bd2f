#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paths.hpp"
#include "support/runtime.hpp"
#include "support/uuid.hpp"
#include "velkor_config/address.hpp"
#include "velkor_i18n/lib.hpp"
#include "velkor_provisioning/lib.hpp"
#include "wizard/ask.hpp"
#include "wizard/error.hpp"

// The steps that the wizard, its CA dialogue and the migration share. Each provisioning operation
// is driven to its end on the runtime before the next question is asked.
namespace marlisk::wizard {

using support::runtime::Runtime;
using velkor_i18n::key::WizardMessage;
using velkor_provisioning::ProvisioningError;

// One line of the dialogue on its terminal, between the questions. A failed write is not reported
// here: the next question writes to the same terminal and ends the run with it.
void say(Terminal terminal, std::string_view text);

// One line of progress on standard output, beside the results. A failed write is not reported
// here: the final text goes to the same place and reports it.
void progress(std::string_view text);

// The configuration file: --config-path, else the platform's well-known place.
template <class P>
std::expected<std::filesystem::path, WizardError> config_path(const P& platform,
                                                              const Paths& paths) {
  if (paths.config_path) return *paths.config_path;
  if (auto path = platform.well_known_paths().config_path) return std::move(*path);
  return std::unexpected(
      WizardError(WizardError::Provisioning{ProvisioningError::NoWellKnownPath{}}));
}

// The adapter's chain for checking the names on its certificate; a failed fetch is only
// reported, and the run goes on without the chain.
template <class P>
std::optional<velkor_provisioning::FetchedCa> fetch_for_name_check(
    const P& platform, Runtime& runtime, Terminal terminal,
    const velkor_provisioning::ConnectionTarget& target) {
  auto fetched = runtime.block_on(platform.fetch_ca(target));
  if (fetched) return std::move(*fetched);
  say(terminal, velkor_i18n::translate(WizardMessage::CertificateCheckFailed,
                                       {{"error", fetched.error().message()}}));
  return std::nullopt;
}

// The default of the server-name question after a failed name check: the configured server name;
// else, when the CA is not the system store's and the certificate names exactly one DNS name,
// that name; else none (the empty text).
std::string server_name_default(const std::vector<std::string>& names,
                                const std::optional<velkor_config::DnsName>& configured,
                                bool ca_not_from_system_store);

// Says that the certificate is not valid for the address and which names it carries, then asks
// for the server name.
std::expected<std::optional<velkor_config::DnsName>, WizardError> ask_server_name_for(
    Terminal terminal, std::string_view address, const std::vector<std::string>& names,
    std::string_view default_text);

// Whether to replace the identity key: asked only when a key exists, and no by default.
template <class P>
std::expected<bool, WizardError> ask_regenerate(const P& platform, Runtime& runtime,
                                                Terminal terminal, const Paths& paths,
                                                support::Uuid probe_id) {
  auto identity = runtime.block_on(platform.load_identity(paths.secret_path, probe_id));
  if (identity)
    return ask_confirm(terminal, WizardQuestion::RegenerateSecretKey, "regenerate", false);
  if (std::holds_alternative<ProvisioningError::NoIdentity>(identity.error().kind())) return false;
  return std::unexpected(WizardError::Provisioning{std::move(identity.error())});
}

// The change an optional answer asks for: an answer without a value keeps what is configured, so
// the wizard never removes a setting.
template <class T>
velkor_provisioning::Change<T> set_or_keep(std::optional<T> answer) {
  using Change = velkor_provisioning::Change<T>;
  if (!answer) return Change();
  return Change(typename Change::Set{std::move(*answer)});
}

// The text of a written configuration: where it went, a blank line, then the access token.
std::string written_text(const velkor_provisioning::Provisioned& provisioned);

}  // namespace marlisk::wizard
