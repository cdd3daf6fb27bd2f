/*
 * Implements the deadline of one network step. The constructor fixes the deadline from the clock's
 * now. bound and wind_down race their work against the clock's until, and timed_out builds the
 * AdapterUnreachable error from the label, endpoint and length.
 */
#include "platform/time_limit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace velkor_provisioning::platform {

std::chrono::steady_clock::time_point TimeLimit::Clock::now() {
  return std::chrono::steady_clock::now();
}

asio::awaitable<void> TimeLimit::Clock::until(std::chrono::steady_clock::time_point deadline) {
  // The timer waits for the deadline minus now; a deadline already past gives a negative duration,
  // and such a timer expires at once.
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline - now());
  co_await timer.async_wait(asio::use_awaitable);
}

std::shared_ptr<TimeLimit::Clock> TimeLimit::steady() {
  return std::make_shared<Clock>();
}

TimeLimit::TimeLimit(std::string_view label, std::string endpoint, std::chrono::seconds length,
                     std::shared_ptr<Clock> clock)
    : label_(label),
      endpoint_(std::move(endpoint)),
      length_(length),
      clock_(std::move(clock)),
      deadline_(clock_->now() + length) {}

asio::awaitable<void> TimeLimit::wind_down(asio::awaitable<void> wind_down) const {
  // With no time left, the wind-down is never started, so a close after the deadline is not
  // awaited at all.
  if (remaining() <= std::chrono::steady_clock::duration::zero()) co_return;
  auto passing = clock_->until(deadline_);
  co_await support::runtime::with_limit(std::move(passing), std::move(wind_down));
}

std::chrono::steady_clock::duration TimeLimit::remaining() const {
  return std::max(deadline_ - clock_->now(), std::chrono::steady_clock::duration::zero());
}

ProvisioningError TimeLimit::timed_out() const {
  // The message gives the full length in whole seconds, for example "connection test timed out
  // after 15s", not the time actually spent.
  return ProvisioningError::AdapterUnreachable{
      endpoint_, fmt::format("{} timed out after {}s - no response from this address", label_,
                             length_.count())};
}

}  // namespace velkor_provisioning::platform
