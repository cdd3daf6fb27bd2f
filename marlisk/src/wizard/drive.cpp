/*
 * Runs a pending provisioning operation to completion on the runtime and blocks the calling
 * thread, so the synchronous wizard can use the platform's asynchronous calls. The value or
 * ProvisioningError from the operation is returned unchanged.
 */
#include "wizard/drive.hpp"

#include <optional>
#include <utility>

#include "support/runtime.hpp"
#include "support/uuid.hpp"
#include "velkor_config/file.hpp"

namespace marlisk::wizard {

using velkor_provisioning::ProvisioningError;

template <class T>
std::expected<T, ProvisioningError> drive(support::runtime::Runtime& runtime,
                                          velkor_provisioning::Pending<T> operation) {
  // The operation is moved into block_on, so each Pending passed here is consumed by the call.
  return runtime.block_on(std::move(operation));
}

// Explicit instantiations, one for each result the wizard waits for: the configuration file, a
// Uuid, the fetched CA, no value, an identity, and the provisioned result.
template std::expected<std::optional<velkor_config::ConfigFile>, ProvisioningError> drive(
    support::runtime::Runtime&,
    velkor_provisioning::Pending<std::optional<velkor_config::ConfigFile>>);
template std::expected<support::Uuid, ProvisioningError> drive(
    support::runtime::Runtime&, velkor_provisioning::Pending<support::Uuid>);
template std::expected<velkor_provisioning::FetchedCa, ProvisioningError> drive(
    support::runtime::Runtime&, velkor_provisioning::Pending<velkor_provisioning::FetchedCa>);
template std::expected<void, ProvisioningError> drive(support::runtime::Runtime&,
                                                      velkor_provisioning::Pending<void>);
template std::expected<std::optional<velkor_provisioning::Identity>, ProvisioningError> drive(
    support::runtime::Runtime&,
    velkor_provisioning::Pending<std::optional<velkor_provisioning::Identity>>);
template std::expected<velkor_provisioning::Provisioned, ProvisioningError> drive(
    support::runtime::Runtime&, velkor_provisioning::Pending<velkor_provisioning::Provisioned>);

}  // namespace marlisk::wizard
