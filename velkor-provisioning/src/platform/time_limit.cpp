#include "platform/time_limit.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velkor_provisioning::platform {

TimeLimit::TimeLimit(std::string_view label, std::string endpoint, std::chrono::seconds length,
                     Clock clock)
    : label_(label),
      endpoint_(std::move(endpoint)),
      length_(length),
      clock_(std::move(clock)),
      deadline_(clock_() + length) {}

asio::awaitable<void> TimeLimit::wind_down(asio::awaitable<void> wind_down) const {
  const auto left = remaining();
  if (left <= std::chrono::steady_clock::duration::zero()) co_return;
  co_await support::runtime::with_timeout(left, std::move(wind_down));
}

std::chrono::steady_clock::duration TimeLimit::remaining() const {
  return std::max(deadline_ - clock_(), std::chrono::steady_clock::duration::zero());
}

ProvisioningError TimeLimit::timed_out() const {
  return ProvisioningError::AdapterUnreachable{
      endpoint_, fmt::format("{} timed out after {}s - no response from this address", label_,
                             length_.count())};
}

}  // namespace velkor_provisioning::platform
