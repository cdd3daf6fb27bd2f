#include "support/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "test_support/hang_guard.hpp"

namespace support::runtime {
namespace {

using namespace std::chrono_literals;
using test_support::kHangGuard;

asio::awaitable<std::thread::id> worker_thread() {
  co_return co_await blocking([] { return std::this_thread::get_id(); });
}

TEST(Runtime, BlockingWorkRunsOffTheCallingThread) {
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime.has_value());
  EXPECT_NE(runtime->block_on(worker_thread()), std::this_thread::get_id());
}

// Work that owns a short string, held inside the object itself, so that a bitwise copy on the way
// to the pool would free memory that was never allocated.
struct Greeting {
  std::string name;
  std::string operator()() const { return "hello " + name; }
};

asio::awaitable<std::string> greeting() {
  Greeting work{"probe"};
  co_return co_await blocking(std::move(work));
}

TEST(Runtime, BlockingWorkOwnsItsDataOnThePool) {
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime.has_value());
  EXPECT_EQ(runtime->block_on(greeting()), "hello probe");
}

asio::awaitable<int> failing_work() {
  co_return co_await blocking([]() -> int { throw std::logic_error("fault in the work"); });
}

TEST(Runtime, FaultOfBlockingWorkIsRaisedInTheAwaitingCaller) {
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime.has_value());
  EXPECT_THROW(
      {
        try {
          runtime->block_on(failing_work());
        } catch (const std::logic_error& e) {
          EXPECT_STREQ(e.what(), "fault in the work");
          throw;
        }
      },
      std::logic_error);
}

asio::awaitable<int> never_completes() {
  asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
  co_await forever.async_wait(asio::use_awaitable);
  co_return 1;
}

asio::awaitable<int> answers_at_once() {
  co_return 7;
}

// The limits of with_timeout are timers on the steady clock, so these tests wait out theirs, of
// a few milliseconds, in real time; none races its limit.
TEST(WithTimeout, GivesTheValueOrNothingAfterTheLimit) {
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime.has_value());
  EXPECT_EQ(runtime->block_on(with_timeout(kHangGuard, answers_at_once())), std::optional<int>(7));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(runtime->block_on(with_timeout(50ms, never_completes())), std::nullopt);
  // Far sooner than the hour the operation would take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kHangGuard);
}

TEST(WithTimeout, AbandonsBlockingWorkWithoutWaitingForIt) {
  std::promise<void> gate;
  std::promise<bool> gate_was_open;
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime.has_value());
  auto work = [opened = gate.get_future().share(), &gate_was_open] {
    gate_was_open.set_value(opened.wait_for(kHangGuard) == std::future_status::ready);
    return 1;
  };
  EXPECT_EQ(runtime->block_on(with_timeout(20ms, blocking(std::move(work)))), std::nullopt);
  // Only now may the work end: had the limit waited for it, it would have ended on its guard.
  gate.set_value();
  EXPECT_TRUE(gate_was_open.get_future().get());
}

TEST(WithTimeout, TellsAbandonedWorkThatTakesAStopTokenToStop) {
  std::promise<bool> told_to_stop;
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime.has_value());
  auto work = [&told_to_stop](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    told_to_stop.set_value(woken.wait_for(lock, stop, kHangGuard, [] { return false; }) ||
                           stop.stop_requested());
    return 1;
  };
  EXPECT_EQ(runtime->block_on(with_timeout(20ms, blocking(std::move(work)))), std::nullopt);
  auto told = told_to_stop.get_future();
  ASSERT_EQ(told.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_TRUE(told.get());
}

// Look-ups abandoned at their limit, which only the resolver could end, more of them than the
// pool ever had threads: later work still runs at once, and the runtime ends without them.
TEST(Runtime, WorkThatNobodyAwaitsHoldsNeitherLaterWorkNorTheEnd) {
  constexpr int kStuck = 6;
  std::promise<void> gate;
  const auto opened = gate.get_future().share();
  std::atomic<int> ended = 0;
  std::promise<void> all_ended;
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime.has_value());
  for (int i = 0; i < kStuck; ++i) {
    auto stuck = [opened, &ended, &all_ended] {
      opened.wait();
      if (++ended == kStuck) all_ended.set_value();
      return 0;
    };
    EXPECT_EQ(runtime->block_on(with_timeout(1ms, blocking(std::move(stuck)))), std::nullopt);
  }
  const auto later = runtime->block_on(with_timeout(kHangGuard, worker_thread()));
  ASSERT_TRUE(later.has_value());
  EXPECT_NE(*later, std::this_thread::get_id());

  EXPECT_TRUE(runtime->shut_down());
  EXPECT_EQ(ended, 0);
  // Ending now, the work finds the runtime gone and delivers nothing to it.
  gate.set_value();
  auto done = all_ended.get_future();
  ASSERT_EQ(done.wait_for(kHangGuard), std::future_status::ready);

  auto idle = Runtime::create();
  ASSERT_TRUE(idle.has_value());
  EXPECT_NE(idle->block_on(worker_thread()), std::this_thread::get_id());
  EXPECT_FALSE(idle->shut_down());
}

TEST(Runtime, WorkThatCompletesIsNotToldToStop) {
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime.has_value());
  auto work = [](std::stop_token stop) { return stop.stop_requested(); };
  EXPECT_EQ(runtime->block_on(with_timeout(kHangGuard, blocking(std::move(work)))),
            std::optional<bool>(false));
}

}  // namespace
}  // namespace support::runtime
