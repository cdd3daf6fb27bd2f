#include "guidance.hpp"

#include "velkor_provisioning/error.hpp"

namespace marlisk {

namespace {

using velkor_i18n::key::CliMessage;
using velkor_provisioning::ProvisioningError;

const ProvisioningError* provisioning_error_of(const support::error::Chain::Link& link) {
  return link.as<ProvisioningError>();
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
    const ProvisioningError* error = provisioning_error_of(links[i]);
    if (!error) continue;
    if (auto hint = hint_for(*error)) return hint;
    // The errors an unusable configuration wraps follow it in the chain; they are the reason it
    // is unusable, not a failure of their own, so they give no hint.
    for (const auto* cause = error->source(); cause; cause = cause->source())
      ++i;
  }
  return std::nullopt;
}

}  // namespace marlisk
