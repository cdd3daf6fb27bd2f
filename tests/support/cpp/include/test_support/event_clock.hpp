#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>

#include "platform/time_limit.hpp"

namespace test_support {

// A time limit's clock on which no time passes until an event of the test's, and then the
// limit's deadline has come: the limit passes at the moment the test is about, however long a
// busy machine takes to get there.
class EventClock final : public velkor_provisioning::platform::TimeLimit::Clock {
 public:
  // `event` gives an awaitable that completes at the event, awaited on the runtime's thread
  // whenever a limit waits for its deadline; it must not end by an exception.
  explicit EventClock(std::function<asio::awaitable<void>()> event);

  std::chrono::steady_clock::time_point now() override;
  asio::awaitable<void> until(std::chrono::steady_clock::time_point deadline) override;

 private:
  std::function<asio::awaitable<void>()> event_;
  std::chrono::steady_clock::time_point now_;  // the last deadline that has come
};

}  // namespace test_support
