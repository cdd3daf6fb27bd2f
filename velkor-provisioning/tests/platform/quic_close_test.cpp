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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fetch_ca/fetch_ca.hpp"
#include "platform/test_connection.hpp"
#include "test_support/hang_guard.hpp"
#include "test_support/peer.hpp"
#include "test_support/pki.hpp"
#include "test_support/transports.hpp"
#include "test_support/udp_relay.hpp"

namespace velkor_provisioning::platform {
namespace {

using namespace std::chrono_literals;
using test_support::UdpRelay;
using Clock = std::chrono::steady_clock;

ConnectionTarget quic_target(std::uint16_t port) {
  ConnectionTarget target;
  target.address = "127.0.0.1";
  target.port = port;
  target.server_name = "adapter.test";
  target.ca_pem = test_support::ca_pem(test_support::Pki::get().ca);
  return target;
}

template <class T>
asio::awaitable<std::string> outcome_of(Pending<T> step) {
  auto result = co_await std::move(step);
  co_return result ? std::string("done") : result.error().message();
}

struct HeldRun {
  std::string outcome;
  bool held = false;      // the limit passed after the handshake
  bool released = false;  // the run closed every descriptor it opened
};

// Runs the step through a relay that, as soon as the client sends with 1-RTT keys (its handshake
// has completed, and the step has taken what it came for), holds the runtime's thread until the
// step's limit has passed: the limit passes before the close has drained, however fast the
// machine. A client that completes only after the limit has passed is not held: that run shows
// nothing.
template <class Start>
HeldRun run_held(std::uint16_t adapter_port, std::chrono::seconds limit, Start start) {
  auto runtime = support::runtime::Runtime::create().value();
  const auto ticks = [](Clock::time_point at) { return at.time_since_epoch().count(); };
  const auto at = [](Clock::rep count) { return Clock::time_point(Clock::duration(count)); };
  // The limit counts from the call that starts the step: it passes no earlier than the first of
  // these and has passed by the second.
  std::atomic<Clock::rep> passes_at_earliest{ticks(Clock::time_point::min())};
  std::atomic<Clock::rep> passed_by{ticks(Clock::time_point::max())};
  std::atomic<bool> seen{false};
  bool held = false;  // only the runtime's thread touches it
  UdpRelay relay(adapter_port, [&](UdpRelay::Direction direction, auto datagram) {
    if (direction != UdpRelay::Direction::ToServer ||
        !test_support::carries_one_rtt_packet(datagram) || seen.exchange(true) ||
        Clock::now() >= at(passes_at_earliest.load())) {
      return;
    }
    asio::post(runtime.context(), [&] {
      std::this_thread::sleep_until(at(passed_by.load()));
      held = true;
    });
  });
  const std::size_t before = test_support::open_descriptors_after_warm_up(runtime.context());
  passes_at_earliest = ticks(Clock::now() + limit);
  auto step = start(quic_target(relay.port()), limit);
  passed_by = ticks(Clock::now() + limit);
  HeldRun run;
  run.outcome = runtime.block_on(std::move(step));
  run.held = held;
  run.released = test_support::open_descriptors() == before;
  return run;
}

TEST(QuicCloseAfterTheLimit, AFinishedExchangeKeepsItsResult) {
  const auto& pki = test_support::Pki::get();
  test_support::Adapter adapter(pki.chain, pki.key);
  const auto fetch = [](const ConnectionTarget& target, std::chrono::seconds limit) {
    return outcome_of(fetch_ca_within(target, limit));
  };
  const auto test = [](const ConnectionTarget& target, std::chrono::seconds limit) {
    return outcome_of(test_connection_within(target, limit));
  };
  for (const bool fetching : {true, false}) {
    // A machine too busy to finish the handshake within the limit shows nothing: the run is
    // repeated with a longer one until a handshake finished in time.
    HeldRun run;
    for (auto limit = 2s; !run.held && limit <= 64s; limit *= 2) {
      run = fetching ? run_held(adapter.quic_port(), limit, fetch)
                     : run_held(adapter.quic_port(), limit, test);
    }
    const char* step = fetching ? "certificate fetch" : "connection test";
    ASSERT_TRUE(run.held) << step;
    EXPECT_EQ(run.outcome, "done") << step;
    EXPECT_TRUE(run.released) << step;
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
  // The adapter's largest max_ack_delay adds 16 s to the client's probe timeout: a closing period
  // would last at least 49 s, far beyond the reading of the record. The limit plays no part.
  test_support::Adapter adapter(pki.chain, pki.key, "127.0.0.1", {"--max-ack-delay", "16383"});
  const auto at = run_until_recorded(
      adapter, test_connection_within(quic_target(adapter.quic_port()), test_support::kHangGuard));
  EXPECT_TRUE(at.returned);
  EXPECT_EQ(at.outcome, "done");
  EXPECT_EQ(test_support::json_field(at.record, "close"),
            R"({"kind":"application","code":0,"reason":"connection test"})")
      << at.record;
}

}  // namespace
}  // namespace velkor_provisioning::platform
