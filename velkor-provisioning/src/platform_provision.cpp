// The provisioning step, on this platform's operations.

#include "velkor_provisioning/platform.hpp"
#include "velkor_provisioning/provision.hpp"

namespace velkor_provisioning::platform {

// Forwards to the free function with this platform as the implementation, so the logic is written
// once against the interface.
Pending<std::optional<velkor_config::ConfigFile>> Platform::existing_config(
    std::filesystem::path path) const {
  return velkor_provisioning::existing_config(*this, std::move(path));
}

// Forwards the whole provisioning step in the same way.
Pending<Provisioned> Platform::provision(ProvisionRequest request) const {
  return velkor_provisioning::provision(*this, std::move(request));
}

}  // namespace velkor_provisioning::platform
