// The provisioning step, on this platform's operations.

#include "velkor_provisioning/provision.hpp"

#include "platform/directory_lock.hpp"
#include "support/runtime.hpp"
#include "velkor_provisioning/platform.hpp"

namespace velkor_provisioning::platform {

Pending<Provisioned> Platform::provision(ProvisionRequest request) const {
  // A request refused without any I/O makes no directory either.
  if (auto refused = contradiction(request)) co_return std::unexpected(*refused);
  // From reading the existing configuration to writing the key, one run at a time per
  // configuration directory: two runs at once would otherwise each print a token while the files
  // hold the configuration of one and the key of the other.
  std::optional<DirectoryLock> lock;
  if (auto config = given_or_well_known(request.config_path, well_known_paths().config_path)) {
    auto work = [path = std::move(*config)] { return DirectoryLock::acquire(path); };
    lock.emplace(co_await support::runtime::blocking(std::move(work)));
  }
  auto provisioning = velkor_provisioning::provision(*this, std::move(request));
  auto provisioned = co_await std::move(provisioning);
  // Only a run that succeeded keeps the directories it made for the lock; a failed one removes
  // those still empty as the lock goes.
  if (provisioned && lock) lock->keep_directories();
  co_return std::move(provisioned);
}

}  // namespace velkor_provisioning::platform
