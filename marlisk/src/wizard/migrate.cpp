#include "wizard/migrate.hpp"

#include <fmt/format.h>

#include "support/text.hpp"

namespace marlisk::wizard::migrate {

std::string invalid_config_guidance(const std::optional<std::filesystem::path>& legacy,
                                    const Paths& paths) {
  using support::text::display;
  std::string path_flags;
  if (paths.config_path)
    path_flags += fmt::format(" --config-path {}", display(*paths.config_path));
  if (paths.secret_path)
    path_flags += fmt::format(" --secret-path {}", display(*paths.secret_path));
  const std::string legacy_text = legacy ? display(*legacy) : std::string(kLegacyConfigPath);
  return velkor_i18n::translate(WizardMessage::MigrateOverInvalidConfig,
                                {{"legacy", legacy_text}, {"path_flags", path_flags}});
}

std::string result_text(const velkor_provisioning::Provisioned& provisioned) {
  return written_text(provisioned) + "\n" +
         velkor_i18n::translate(WizardMessage::MigrateApproveHint) + "\n\n" +
         velkor_i18n::translate(WizardMessage::RestartServiceHint);
}

}  // namespace marlisk::wizard::migrate
