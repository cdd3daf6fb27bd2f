#include "wizard/steps.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include "output.hpp"
#include "support/text.hpp"

namespace marlisk::wizard {

void say(Terminal terminal, std::string_view text) {
  (void)write_all(terminal.output, std::string(text) + "\n");
}

void progress(std::string_view text) {
  (void)write_all(STDOUT_FILENO, std::string(text) + "\n");
}

std::string server_name_default(const std::vector<std::string>& names,
                                const std::optional<velkor_config::DnsName>& configured,
                                bool ca_not_from_system_store) {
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
  if (shown.size() > 1 && shown.front() == '[' && shown.back() == ']') {
    shown = shown.substr(1, shown.size() - 2);
  }
  say(terminal, velkor_i18n::translate(
                    WizardMessage::CertificateNameMismatch,
                    {{"name", shown}, {"names", fmt::format("{}", fmt::join(names, ", "))}}));
  return ask_optional<velkor_config::DnsName>(terminal, WizardQuestion::ServerName, "server_name",
                                              default_text);
}

std::string written_text(const velkor_provisioning::Provisioned& provisioned) {
  return velkor_i18n::translate(WizardMessage::ConfigurationWritten,
                                {{"path", support::text::display(provisioned.config_path)}}) +
         "\n\n" + provisioned.identity.access_token_message;
}

}  // namespace marlisk::wizard
