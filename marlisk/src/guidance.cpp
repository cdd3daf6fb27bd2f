#include "guidance.hpp"

#include "velkor_provisioning/error.hpp"
#include "wizard/error.hpp"

namespace marlisk {

namespace {

using velkor_i18n::key::CliMessage;
using velkor_provisioning::ProvisioningError;
using wizard::WizardError;

// The provisioning error a link of the chain stands for, and whether that error's causes follow
// it in the chain.
struct Examined {
  const ProvisioningError* error = nullptr;
  bool causes_follow = false;
};

Examined examine(const support::error::Chain::Link& link) {
  if (const auto* error = link.as<ProvisioningError>()) return {error, true};
  if (const auto* error = link.as<WizardError>()) {
    // Only Provisioning hands the question of its cause on to the error it holds.
    return {error->provisioning_error(),
            std::holds_alternative<WizardError::Provisioning>(error->kind())};
  }
  return {};
}

std::optional<CliMessage> hint_for(const ProvisioningError& error) {
  const auto& kind = error.kind();
  if (const auto* config = std::get_if<ProvisioningError::ConfigNotWritten>(&kind)) {
    if (config->permission_denied) return CliMessage::HintRunAsRoot;
  } else if (const auto* key = std::get_if<ProvisioningError::IdentityFailed>(&kind)) {
    if (key->permission_denied) return CliMessage::HintRunAsRoot;
  } else if (std::holds_alternative<ProvisioningError::ServerNameMismatch>(kind)) {
    return CliMessage::ServerNameHint;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CliMessage> guidance(const support::error::Chain& chain) {
  const auto& links = chain.links();
  for (std::size_t i = 0; i < links.size(); ++i) {
    const auto [error, causes_follow] = examine(links[i]);
    if (!error) continue;
    if (auto hint = hint_for(*error)) return hint;
    // The errors an unusable configuration wraps follow it in the chain; they are the reason it
    // is unusable, not a failure of their own, so they give no hint.
    if (!causes_follow) continue;
    for (const auto* cause = error->source(); cause; cause = cause->source())
      ++i;
  }
  return std::nullopt;
}

}  // namespace marlisk
