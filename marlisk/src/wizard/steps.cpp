/*
 * Shared steps of the wizard and the migration: writing lines, resolving the config path, fetching
 * a certificate for the name check, choosing and asking the server name, and deciding whether to
 * ask about a new key. say writes to the terminal's output, while progress always writes to
 * standard output.
 */
#include "wizard/steps.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <utility>

#include "output.hpp"
#include "support/runtime.hpp"
#include "velkor_i18n/lib.hpp"
#include "velkor_provisioning/lib.hpp"

namespace marlisk::wizard {

// A newline is added here, and a failed write is ignored.
void say(Terminal terminal, std::string_view text) {
  (void)write_all(terminal.output, std::string(text) + "\n");
}

// Writes to standard output rather than the terminal's output; a failed write is ignored.
void progress(std::string_view text) {
  (void)write_all(STDOUT_FILENO, std::string(text) + "\n");
}

std::expected<std::filesystem::path, WizardError> config_path(
    const velkor_provisioning::Provisioning& platform, const Paths& paths) {
  // A config path given by the user is used, else the platform's well-known path. A failure to
  // choose becomes a Provisioning error.
  auto path = velkor_provisioning::given_or_well_known(paths.config_path,
                                                       platform.well_known_paths().config_path);
  if (!path) return std::unexpected(WizardError::Provisioning{std::move(path.error())});
  return std::move(*path);
}

std::optional<velkor_provisioning::FetchedCa> fetch_for_name_check(
    const velkor_provisioning::Provisioning& platform, Runtime& runtime, Terminal terminal,
    const velkor_provisioning::ConnectionTarget& target) {
  // A failed fetch is shown as text and becomes nullopt, so callers carry on without a
  // certificate.
  auto fetched = runtime.block_on(platform.fetch_ca(target));
  if (fetched) return std::move(*fetched);
  say(terminal, velkor_i18n::translate(WizardMessage::CertificateCheckFailed,
                                       {{"error", fetched.error().message()}}));
  return std::nullopt;
}

std::string server_name_default(const std::vector<std::string>& names,
                                const std::optional<velkor_config::DnsName>& configured,
                                bool ca_not_from_system_store) {
  // A configured name always wins. Without one, a fetched CA whose certificate names only
  // "adapter.example" gives that name as the default. Two names, or a system-store CA, give an
  // empty default.
  if (configured) return configured->as_str();
  // A certificate from the system store may name a host other than the adapter; only a CA that
  // the administrator chose makes its single name a safe guess.
  if (ca_not_from_system_store && names.size() == 1) return names.front();
  return {};
}

std::expected<std::optional<velkor_config::DnsName>, WizardError> ask_server_name_for(
    Terminal terminal, std::string_view address, const std::vector<std::string>& names,
    std::string_view default_text) {
  std::string_view shown = address;
  // Bracketed text such as "[::1]" is shown as "::1" in the mismatch message. A single "[" fails
  // the size check and is left as it is.
  if (shown.size() > 1 && shown.front() == '[' && shown.back() == ']') {
    shown = shown.substr(1, shown.size() - 2);
  }
  say(terminal, velkor_i18n::translate(
                    WizardMessage::CertificateNameMismatch,
                    {{"name", shown}, {"names", fmt::format("{}", fmt::join(names, ", "))}}));
  return ask_optional<velkor_config::DnsName>(terminal, WizardQuestion::ServerName, "server_name",
                                              default_text);
}

std::expected<bool, WizardError> ask_regenerate(const velkor_provisioning::Provisioning& platform,
                                                Runtime& runtime, Terminal terminal,
                                                const Paths& paths, support::Uuid probe_id) {
  // With force false, kept_identity only looks for a key usable for this id. An empty result means
  // there is none, and false is returned without a question.
  auto kept = runtime.block_on(
      velkor_provisioning::kept_identity(platform, paths.secret_path, probe_id, /*force=*/false));
  if (!kept) return std::unexpected(WizardError::Provisioning{std::move(kept.error())});
  if (!*kept) return false;
  // The default answer keeps the existing key.
  return ask_confirm(terminal, WizardQuestion::RegenerateSecretKey, "regenerate", false);
}

}  // namespace marlisk::wizard
