#pragma once

#include <chrono>

#include "velkor_provisioning/lib.hpp"

namespace velkor_provisioning::platform {

// Platform::fetch_ca under another time limit than the product's, for tests that cannot wait
// for it. The target is copied before this returns.
Pending<FetchedCa> fetch_ca_within(const ConnectionTarget& target, std::chrono::seconds limit);

}  // namespace velkor_provisioning::platform
