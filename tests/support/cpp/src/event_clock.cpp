/*
 * A clock whose time stands still until the test's event, then jumps to the deadline being waited
 * for.
 */
#include "test_support/event_clock.hpp"

#include <algorithm>

namespace test_support {

EventClock::EventClock(std::function<asio::awaitable<void>()> event) : event_(std::move(event)) {}

std::chrono::steady_clock::time_point EventClock::now() {
  return now_;
}

asio::awaitable<void> EventClock::until(std::chrono::steady_clock::time_point deadline) {
  // A deadline already reached returns without awaiting the event.
  if (deadline <= now_) co_return;
  co_await event_();
  // max keeps now() from going back.
  now_ = std::max(now_, deadline);
}

}  // namespace test_support
