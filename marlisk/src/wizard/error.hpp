#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <variant>

#include "support/error.hpp"
#include "support/prompt.hpp"
#include "velkor_provisioning/error.hpp"

namespace marlisk::wizard {

// The cases of WizardError.
struct WizardErrorCases {
  // The terminal question itself failed.
  struct Prompt {
    support::prompt::Error error;
  };
  // An answer that no longer passes the question's own rule.
  struct UnexpectedAnswer {};
  // The configuration exists but cannot be read or has problems.
  struct ExistingConfigUnusable {
    velkor_provisioning::ProvisioningError error;
  };
  struct NoLegacyConfig {
    std::filesystem::path path;
  };
  struct AlreadyProvisioned {
    std::filesystem::path path;
  };
  // `guidance` is already translated: it names the paths of the run that found the problems.
  struct ExistingConfigInvalid {
    velkor_provisioning::ProvisioningError error;
    std::string guidance;
  };
  struct Provisioning {
    velkor_provisioning::ProvisioningError error;
  };
  using Kind = std::variant<Prompt, UnexpectedAnswer, ExistingConfigUnusable, NoLegacyConfig,
                            AlreadyProvisioned, ExistingConfigInvalid, Provisioning>;
};

// The one error of a wizard run, the migration and their questions.
class WizardError : public support::error::Cases<WizardErrorCases> {
 public:
  using Cases::Cases;

  // English, with the second lines from the catalogue in the locale current when it is called.
  std::string message() const;
  std::string debug() const;
  // The chain after this error: the prompt error of Prompt (and its operating-system error), the
  // causes of the provisioning error of Provisioning; nothing for the other cases, whose inner
  // errors are shown through the text only.
  void append_sources(support::error::Chain& chain) const;

  // The provisioning error that ExistingConfigUnusable, ExistingConfigInvalid or Provisioning
  // holds; null for the other cases.
  const velkor_provisioning::ProvisioningError* provisioning_error() const;
};

}  // namespace marlisk::wizard
