// The close that ends a QUIC fetch or connection test: a limit that passes once the exchange is
// over leaves the result standing, and the connection test waits for no closing period.

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fetch_ca/fetch_ca.hpp"
#include "platform/test_connection.hpp"
#include "test_support/connection_target.hpp"
#include "test_support/hang_guard.hpp"
#include "test_support/peer.hpp"
#include "test_support/pki.hpp"

namespace velkor_provisioning::platform {
namespace {

using namespace std::chrono_literals;
using test_support::kHangGuard;

// The adapter's largest max_ack_delay adds 16 s to the client's probe timeout: a closing period
// lasts at least 49 s, far beyond anything these tests wait for.
const std::vector<std::string> kLongClosingPeriod = {"--max-ack-delay", "16383"};

ConnectionTarget quic_target(std::uint16_t port) {
  return test_support::connection_target(velkor_config::Protocol::Quic, "127.0.0.1", port,
                                         "adapter.test", test_support::Pki::get().ca);
}

template <class T>
asio::awaitable<std::string> outcome_of(Pending<T> step) {
  auto result = co_await std::move(step);
  co_return result ? std::string("done") : result.error().message();
}

// A limit's clock on which the limit passes right after the exchange. The limit reads it when it
// starts and when it bounds the exchange, which gets the whole limit on the runtime's own timer;
// every later reading, the wind-down's, leaves only `left` of it. `readings` counts them.
class PassingAfterTheExchange final : public TimeLimit::Clock {
 public:
  PassingAfterTheExchange(std::chrono::milliseconds left, int& readings)
      : left_(left), readings_(readings) {}
  std::chrono::steady_clock::time_point now() override {
    const std::chrono::steady_clock::time_point start;
    return ++readings_ <= 2 ? start : start + kHangGuard - left_;
  }

 private:
  std::chrono::milliseconds left_;
  int& readings_;
};

using Step = std::function<asio::awaitable<std::string>(const ConnectionTarget&,
                                                        std::shared_ptr<TimeLimit::Clock>)>;

TEST(QuicCloseAfterTheLimit, AFinishedExchangeKeepsItsResultAndClosesItsSocket) {
  const auto& pki = test_support::Pki::get();
  test_support::Adapter adapter(pki.chain, pki.key, "127.0.0.1", kLongClosingPeriod);
  const std::pair<const char*, Step> steps[] = {
      {"certificate fetch",
       [](const ConnectionTarget& target, std::shared_ptr<TimeLimit::Clock> clock) {
         return outcome_of(fetch_ca_within(target, kHangGuard, std::move(clock)));
       }},
      {"connection test",
       [](const ConnectionTarget& target, std::shared_ptr<TimeLimit::Clock> clock) {
         return outcome_of(test_connection_within(target, kHangGuard, std::move(clock)));
       }},
  };
  for (const auto& [name, step] : steps) {
    // Passed when the wind-down begins, which then waits for nothing; or passing 1 ms into it,
    // which cuts the fetch's closing period.
    for (const auto left : {0ms, 1ms}) {
      auto runtime = support::runtime::Runtime::create().value();
      const std::size_t before = test_support::open_descriptors_after_warm_up(runtime.context());
      int readings = 0;
      auto run = step(quic_target(adapter.quic_port()),
                      std::make_shared<PassingAfterTheExchange>(left, readings));
      SCOPED_TRACE(::testing::Message() << name << " with " << left.count() << " ms left");
      EXPECT_EQ(runtime.block_on(std::move(run)), "done");
      EXPECT_GT(readings, 2) << "the wind-down never read the clock";
      EXPECT_EQ(test_support::open_descriptors(), before);
    }
  }
}

struct AtTheRecord {
  bool returned = false;  // by the time the record was read and what was ready had run
  std::string outcome;
  std::string record;
};

// Drives the step until the adapter has recorded its connection, which it does on the client's
// close; then runs only what is ready by then, waiting for nothing: a step that still waits for a
// timer to come due, such as the end of a closing period, or for a datagram has not returned. A
// step that had not returned is then cancelled.
AtTheRecord run_until_recorded(test_support::Adapter& adapter, Pending<void> step) {
  auto runtime = support::runtime::Runtime::create().value();
  auto& context = runtime.context();
  std::optional<std::string> outcome;
  asio::cancellation_signal abandon;
  asio::co_spawn(context, outcome_of(std::move(step)),
                 asio::bind_cancellation_slot(
                     abandon.slot(), [&outcome](std::exception_ptr fault, std::string text) {
                       outcome = fault ? std::string("cancelled") : std::move(text);
                     }));
  std::atomic<bool> recorded{false};
  std::vector<std::string> records;
  std::thread reader([&] {
    records = adapter.records(1);
    recorded = true;
    asio::post(context, [] {});  // wakes the loop below
  });
  // Ends once the record is there, or earlier when the step has returned and left no work.
  while (!recorded && context.run_one() > 0) {
  }
  reader.join();
  context.restart();
  context.poll();
  AtTheRecord seen{outcome.has_value(), {}, records.empty() ? std::string() : records[0]};
  if (!outcome) abandon.emit(asio::cancellation_type::terminal);
  context.restart();
  context.run();
  seen.outcome = outcome.value_or("never ended");
  return seen;
}

TEST(QuicConnectionTestClose, TheTestReturnsOnceItsCloseIsSentWithoutAClosingPeriod) {
  const auto& pki = test_support::Pki::get();
  // A closing period would end long after the record is read. The limit plays no part.
  test_support::Adapter adapter(pki.chain, pki.key, "127.0.0.1", kLongClosingPeriod);
  const auto at = run_until_recorded(
      adapter, test_connection_within(quic_target(adapter.quic_port()), kHangGuard));
  EXPECT_TRUE(at.returned);
  EXPECT_EQ(at.outcome, "done");
  EXPECT_EQ(test_support::json_field(at.record, "close"),
            R"({"kind":"application","code":0,"reason":"connection test"})")
      << at.record;
}

}  // namespace
}  // namespace velkor_provisioning::platform
