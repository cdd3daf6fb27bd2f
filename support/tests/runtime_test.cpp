#include "support/runtime.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "test_support/hang_guard.hpp"
#include "test_support/process.hpp"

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

// A fault of the operation, such as a thread that could not start for its blocking work, is
// raised as it happens, not held until the limit passes and then taken for a time-out.
TEST(WithTimeout, RaisesAFaultOfTheOperationAtOnce) {
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime.has_value());
  EXPECT_THROW(runtime->block_on(with_timeout(kHangGuard, failing_work())), std::logic_error);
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

// Blocking work that waits, as a look-up on a resolver that never answers, until the test opens
// the gate. The works own what they share with the test, so that none of it goes before they end,
// and the gate opens however the test ends.
class Gate {
 public:
  ~Gate() { open(); }

  auto blocked_work() const {
    return [state = state_] {
      std::unique_lock lock(state->mutex);
      state->changed.wait(lock, [&state] { return state->opened; });
      ++state->ended;
      state->changed.notify_all();
      return 0;
    };
  }

  void open() {
    std::lock_guard lock(state_->mutex);
    state_->opened = true;
    state_->changed.notify_all();
  }

  int ended() const {
    std::lock_guard lock(state_->mutex);
    return state_->ended;
  }

  // Whether `count` works have ended before the hang guard.
  bool all_ended(int count) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, kHangGuard,
                                    [this, count] { return state_->ended == count; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    int ended = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Look-ups abandoned at their limit, which only the resolver could end, more of them than any cap
// on threads would allow: later work still runs at once, and the runtime ends without them.
TEST(Runtime, WorkThatNobodyAwaitsHoldsNeitherLaterWorkNorTheEnd) {
  constexpr int kStuck = 100;
  Gate gate;
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime.has_value());
  for (int i = 0; i < kStuck; ++i) {
    auto stuck = gate.blocked_work();
    EXPECT_EQ(runtime->block_on(with_timeout(1ms, blocking(std::move(stuck)))), std::nullopt);
  }
  const auto later = runtime->block_on(with_timeout(kHangGuard, worker_thread()));
  ASSERT_TRUE(later.has_value());
  EXPECT_NE(*later, std::this_thread::get_id());

  EXPECT_TRUE(runtime->shut_down());
  EXPECT_EQ(gate.ended(), 0);
  // Ending now, the work finds the runtime gone and delivers nothing to it.
  gate.open();
  EXPECT_TRUE(gate.all_ended(kStuck));

  auto idle = Runtime::create();
  ASSERT_TRUE(idle.has_value());
  EXPECT_NE(idle->block_on(worker_thread()), std::this_thread::get_id());
  EXPECT_FALSE(idle->shut_down());
}

// Once the system starts no more threads, work still runs on a thread that is idle, and work that
// finds none fails at once with the system's refusal, rather than wait behind work that nobody
// awaits and that may never end.
TEST(Runtime, WorkThatFindsNoThreadAndCanStartNoneFailsAtOnce) {
  const std::string outcome = test_support::in_child([]() -> std::string {
    // Root may start threads beyond any limit.
    if (!test_support::become_unprivileged()) return "could not become unprivileged";
    Gate gate;
    auto runtime = Runtime::create();
    if (!runtime) return "no runtime";
    const auto awaited = [&runtime]() -> std::string {
      try {
        const auto ran = runtime->block_on(with_timeout(kHangGuard, worker_thread()));
        return ran ? "ran" : "waited until the hang guard";
      } catch (const NoWorkerThread& e) {
        return "refused: " + e.error().message();
      }
    };
    const auto abandon = [&runtime, &gate] {
      auto stuck = gate.blocked_work();
      return runtime->block_on(with_timeout(1ms, blocking(std::move(stuck)))) == std::nullopt;
    };
    // One thread held by abandoned work, another idle once its work has ended.
    if (!abandon()) return "the first stuck work ended";
    std::string out = "before the limit: " + awaited() + "\n";
    // The child itself already counts against it, so no thread can start.
    const rlimit one{1, 1};
    if (::setrlimit(RLIMIT_NPROC, &one) != 0) return "setrlimit failed";
    out += "on the idle thread: " + awaited() + "\n";
    if (!abandon()) return "the second stuck work ended";
    out += "with every thread held: " + awaited() + "\n";
    return out;
  });
  EXPECT_EQ(outcome,
            "before the limit: ran\n"
            "on the idle thread: ran\n"
            "with every thread held: refused: " +
                os::IoError::from_errno(EAGAIN).message() + "\n");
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
