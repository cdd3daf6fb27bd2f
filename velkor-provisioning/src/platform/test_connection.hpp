#pragma once

#include <chrono>
#include <memory>

#include "platform/time_limit.hpp"
#include "velkor_config/transport.hpp"
#include "velkor_provisioning/lib.hpp"

namespace velkor_provisioning::platform {

// The settings of the connection test's one connection: the target's address (without
// brackets), server name and CA, and the probe's standard time limits.
velkor_config::Transport connection_test_transport(const ConnectionTarget& target);

// Platform::test_connection under another time limit than the product's, for tests that cannot
// wait for it, read on another clock for tests that choose when it passes. The target is copied
// and the limit starts before this returns.
Pending<void> test_connection_within(const ConnectionTarget& target, std::chrono::seconds limit,
                                     std::shared_ptr<TimeLimit::Clock> clock = TimeLimit::steady());

}  // namespace velkor_provisioning::platform
