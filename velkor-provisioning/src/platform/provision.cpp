// The provisioning step, on this platform's operations.

#include "velkor_provisioning/provision.hpp"

#include "velkor_provisioning/platform.hpp"

namespace velkor_provisioning::platform {

Pending<Provisioned> Platform::provision(ProvisionRequest request) const {
  // A request refused without any I/O takes no lock either.
  if (auto refused = contradiction(request)) co_return std::unexpected(*refused);
  // From reading the existing configuration to writing the key.
  const ConfigLock lock = co_await lock_config(request.config_path);
  co_return co_await velkor_provisioning::provision(*this, std::move(request));
}

}  // namespace velkor_provisioning::platform
