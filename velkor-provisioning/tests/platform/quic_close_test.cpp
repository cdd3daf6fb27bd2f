// A QUIC fetch or connection test whose limit passes once its exchange is over, before its close
// has drained: the result stands, and the endpoint still goes away.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/fetch_ca/fetch_ca.hpp"
#include "platform/test_connection.hpp"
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

}  // namespace
}  // namespace velkor_provisioning::platform
