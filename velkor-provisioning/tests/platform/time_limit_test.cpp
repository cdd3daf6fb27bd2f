#include "platform/time_limit.hpp"

#include <gtest/gtest.h>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>

#include "test_support/event_clock.hpp"
#include "test_support/hang_guard.hpp"
#include "test_support/run.hpp"

namespace velkor_provisioning::platform {
namespace {

using namespace std::chrono_literals;
using test_support::kHangGuard;
using test_support::run;
using E = ProvisioningError;

// Told once by an operation that it has started, on the runtime's thread.
class Started {
 public:
  explicit Started(const asio::any_io_executor& executor)
      : waiting_(executor, asio::steady_timer::time_point::max()) {}
  void tell() {
    told_ = true;
    waiting_.cancel();
  }
  // Completes once told.
  asio::awaitable<void> heard() {
    std::error_code woken;
    if (!told_) co_await waiting_.async_wait(asio::redirect_error(asio::use_awaitable, woken));
  }

 private:
  asio::steady_timer waiting_;
  bool told_ = false;
};

// What became of an operation that the limit was to cut.
struct Fate {
  bool released = false;  // what it had opened went with it, as a socket would be closed
  bool ended = false;     // it ran to its own end, at the hang guard
};

struct Released {
  std::shared_ptr<Fate> fate;
  ~Released() { fate->released = true; }
};

// Holds what it opens, tells `started`, and ends only at the hang guard, which a limit that
// does not cut it lets it reach.
asio::awaitable<void> outlasting(std::shared_ptr<Fate> fate, Started& started) {
  const Released guard{fate};
  started.tell();
  asio::steady_timer guard_timer(co_await asio::this_coro::executor, kHangGuard);
  co_await guard_timer.async_wait(asio::use_awaitable);
  fate->ended = true;
}

Pending<int> outlasting_exchange(std::shared_ptr<Fate> fate, Started& started) {
  co_await outlasting(std::move(fate), started);
  co_return 1;
}

// A limit of the product's length on a clock where it passes once the operation has started.
TimeLimit passing_once_started(std::string_view label, std::string endpoint, Started& started) {
  auto clock = std::make_shared<test_support::EventClock>([&started] { return started.heard(); });
  return TimeLimit(label, std::move(endpoint), kNetworkTimeLimit, std::move(clock));
}

asio::awaitable<std::pair<std::expected<int, E>, Fate>> bound_past_the_limit() {
  auto fate = std::make_shared<Fate>();
  Started started(co_await asio::this_coro::executor);
  const auto limit = passing_once_started("connection test", "[fd00::1]:23563", started);
  auto result = co_await limit.bound(outlasting_exchange(fate, started));
  co_return std::pair(std::move(result), *fate);
}

TEST(TimeLimit, AnOperationPastTheLimitIsAbandonedAsUnreachable) {
  const auto [result, fate] = run(bound_past_the_limit());
  ASSERT_FALSE(result.has_value());
  const auto* unreachable = std::get_if<E::AdapterUnreachable>(&result.error().kind());
  ASSERT_NE(unreachable, nullptr) << result.error().debug();
  EXPECT_EQ(unreachable->address, "[fd00::1]:23563");
  EXPECT_EQ(unreachable->message,
            "connection test timed out after 15s - no response from this address");
  EXPECT_EQ(result.error().message(),
            "could not reach the adapter at [fd00::1]:23563: connection test timed out after 15s "
            "- no response from this address");
  EXPECT_TRUE(fate.released);
  EXPECT_FALSE(fate.ended);
}

asio::awaitable<Fate> wound_down_past_the_limit() {
  auto fate = std::make_shared<Fate>();
  Started started(co_await asio::this_coro::executor);
  const auto limit = passing_once_started("certificate fetch", "a:1", started);
  co_await limit.wind_down(outlasting(fate, started));
  co_return *fate;
}

TEST(TimeLimit, AWindDownEndsWhenTheLimitPasses) {
  const auto fate = run(wound_down_past_the_limit());
  EXPECT_TRUE(fate.released);
  EXPECT_FALSE(fate.ended);
}

Pending<int> answers(std::expected<int, E> answer) {
  co_return answer;
}

TEST(TimeLimit, AFinishedOperationsResultIsReturnedUnchanged) {
  const TimeLimit limit("certificate fetch", "a:1");
  EXPECT_EQ(run(limit.bound(answers(7))), 7);

  const auto failed =
      run(limit.bound(answers(std::unexpected(E::AdapterUnreachable{"b:2", "refused"}))));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "could not reach the adapter at b:2: refused");
}

}  // namespace
}  // namespace velkor_provisioning::platform
