#include "platform/time_limit.hpp"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>

#include "test_support/run.hpp"

namespace velkor_provisioning::platform {
namespace {

using namespace std::chrono_literals;
using test_support::run;
using E = ProvisioningError;

// Sets the flag when the operation that owns it goes away, as a socket would be closed.
struct Released {
  std::shared_ptr<bool> flag;
  ~Released() { *flag = true; }
};

Pending<int> never_completes(std::shared_ptr<bool> released) {
  const Released guard{std::move(released)};
  asio::steady_timer forever(co_await asio::this_coro::executor, 24h);
  co_await forever.async_wait(asio::use_awaitable);
  co_return 1;
}

asio::awaitable<std::pair<std::expected<int, E>, bool>> timed_out_and_released() {
  auto released = std::make_shared<bool>(false);
  const TimeLimit limit("connection test", "[fd00::1]:23563", 1s);
  auto result = co_await limit.bound(never_completes(released));
  co_return std::pair(std::move(result), *released);
}

TEST(TimeLimit, AnOperationPastTheLimitIsAbandonedAsUnreachable) {
  const auto [result, released] = run(timed_out_and_released());
  ASSERT_FALSE(result.has_value());
  const auto* unreachable = std::get_if<E::AdapterUnreachable>(&result.error().kind());
  ASSERT_NE(unreachable, nullptr) << result.error().debug();
  EXPECT_EQ(unreachable->address, "[fd00::1]:23563");
  EXPECT_EQ(unreachable->message,
            "connection test timed out after 1s - no response from this address");
  EXPECT_EQ(result.error().message(),
            "could not reach the adapter at [fd00::1]:23563: connection test timed out after 1s - "
            "no response from this address");
  EXPECT_TRUE(released);
}

asio::awaitable<void> never_winds_down(std::shared_ptr<bool> released) {
  const Released guard{std::move(released)};
  asio::steady_timer forever(co_await asio::this_coro::executor, 24h);
  co_await forever.async_wait(asio::use_awaitable);
}

asio::awaitable<bool> wound_down_until_the_limit() {
  auto released = std::make_shared<bool>(false);
  const TimeLimit limit("certificate fetch", "a:1", 1s);
  co_await limit.wind_down(never_winds_down(released));
  co_return *released;
}

TEST(TimeLimit, AWindDownEndsWhenTheLimitPasses) {
  EXPECT_TRUE(run(wound_down_until_the_limit()));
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
