#pragma once

#include <expected>

#include "forward.hpp"
#include "velkor_provisioning/lib.hpp"

namespace marlisk::wizard {

// One provisioning operation driven to its end on the runtime, while no question is open.
// Defined in drive.cpp for each result the wizard waits for: the runtime's machinery, compiled
// again in every unit that drives an operation, used to take most of the wizard's build time.
template <class T>
std::expected<T, velkor_provisioning::ProvisioningError> drive(
    support::runtime::Runtime& runtime, velkor_provisioning::Pending<T> operation);

}  // namespace marlisk::wizard
