#include "wizard/run.hpp"

namespace marlisk::wizard {

std::string run_result_text(const velkor_provisioning::Provisioned& provisioned) {
  return written_text(provisioned) + "\n" +
         velkor_i18n::translate(WizardMessage::RestartServiceHint);
}

}  // namespace marlisk::wizard
