#pragma once

#include <chrono>

namespace test_support {

// The bound of a test's wait for an event (a peer that starts, a record, a drawn question, a
// child that ends). Every such wait ends at its event; the guard, far beyond what a busy
// two-core machine takes for any of them, only turns an event that never comes into a failure.
inline constexpr std::chrono::minutes kHangGuard{3};

}  // namespace test_support
