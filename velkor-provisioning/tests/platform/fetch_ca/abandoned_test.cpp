// A TCP certificate fetch that the time limit abandons stops at once instead of holding a blocking
// worker thread, and with it the process, for as long as the adapter keeps it busy.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <stop_token>
#include <thread>

#include "platform/fetch_ca/fetch_ca.hpp"
#include "platform/fetch_ca/tcp.hpp"
#include "test_support/connection_target.hpp"
#include "test_support/event_clock.hpp"
#include "test_support/hang_guard.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/loopback.hpp"
#include "test_support/peer.hpp"
#include "test_support/run.hpp"

namespace velkor_provisioning::platform {
namespace {

using namespace std::chrono_literals;
using support::os::FileDescriptor;
using E = ProvisioningError;

using test_support::kHangGuard;

// An adapter that answers the ClientHello with the header of a large handshake record and then
// sends its body one byte at a time, each before the client's read time-out, never finishing.
// It reports when the client is in the middle of the handshake and when it closes the connection.
class TricklingPeer {
 public:
  TricklingPeer() : listener_(test_support::loopback_listener(1, port_)) {
    thread_ = std::thread([this] { closed_.set_value(serve()); });
  }
  ~TricklingPeer() {
    stop_ = true;
    thread_.join();
  }

  ConnectionTarget target() const {
    return test_support::connection_target(velkor_config::Protocol::Tcp, "127.0.0.1", port_);
  }
  // Whether the client got the record header and waits for the rest, once it does (or the guard
  // passed).
  bool saw_the_client_mid_handshake() {
    auto sent = header_sent_.get_future();
    return sent.wait_for(kHangGuard) == std::future_status::ready && sent.get();
  }
  // Whether the client closed the connection, once it did (or the guard passed).
  bool saw_the_client_close() {
    auto closed = closed_.get_future();
    return closed.wait_for(kHangGuard) == std::future_status::ready && closed.get();
  }

 private:
  bool serve() {
    const bool sent = accept_and_send_the_header();
    header_sent_.set_value(sent);
    const bool closed = sent && trickle();
    // The peer's end goes before the close is told: the process then holds only the client's.
    connection_ = FileDescriptor(-1);
    return closed;
  }

  bool accept_and_send_the_header() {
    const auto guard = std::chrono::steady_clock::now() + kHangGuard;
    pollfd waiting{listener_.get(), POLLIN, 0};
    while (::poll(&waiting, 1, 200) != 1) {
      if (stop_ || std::chrono::steady_clock::now() >= guard) return false;
    }
    connection_ = FileDescriptor(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    char buffer[4096];
    if (::recv(connection_.get(), buffer, sizeof buffer, 0) <= 0) return false;
    const char record_header[] = {0x16, 0x03, 0x03, 0x40, 0x00};  // 16 KB of handshake
    return ::send(connection_.get(), record_header, sizeof record_header, MSG_NOSIGNAL) >= 0;
  }

  bool trickle() {
    char buffer[4096];
    // Past the guard the peer gives up, so that a client that never closes fails the test
    // instead of hanging it.
    const auto guard = std::chrono::steady_clock::now() + kHangGuard;
    while (!stop_ && std::chrono::steady_clock::now() < guard) {
      pollfd readable{connection_.get(), POLLIN, 0};
      if (::poll(&readable, 1, 200) == 1) {
        return ::recv(connection_.get(), buffer, sizeof buffer, 0) <= 0;
      }
      if (::send(connection_.get(), "", 1, MSG_NOSIGNAL) < 0) return true;
    }
    return false;
  }

  std::uint16_t port_ = 0;
  FileDescriptor listener_;
  FileDescriptor connection_{-1};
  std::promise<bool> header_sent_;
  std::promise<bool> closed_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// The time limit asks the abandoned road to stop (the runtime's tests show that), and the road
// then closes its connection at once, mid-handshake.
TEST(AbandonedTcpFetch, ATrickledHandshakeIsCutWhenTheRoadIsStopped) {
  TricklingPeer peer;
  std::stop_source stop;
  auto fetching = std::async(
      std::launch::async, [&] { return fetch_ca::fetch_ca_tcp(peer.target(), stop.get_token()); });
  ASSERT_TRUE(peer.saw_the_client_mid_handshake());
  stop.request_stop();

  ASSERT_EQ(fetching.wait_for(kHangGuard), std::future_status::ready);
  const auto fetched = fetching.get();
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().message(), "TLS handshake: the certificate fetch was abandoned");
  EXPECT_TRUE(peer.saw_the_client_close());
}

// Completes once the peer has the client in the middle of the handshake (or the guard passed),
// telling which.
asio::awaitable<void> mid_handshake(TricklingPeer& peer, bool& seen) {
  auto wait = [&peer] { return peer.saw_the_client_mid_handshake(); };
  seen = co_await support::runtime::blocking(std::move(wait));
}

// The limit passes while the peer keeps the fetch in its handshake, on the road's worker thread.
TEST(AbandonedTcpFetch, AFetchThatOutlivesTheLimitEndsWithItsMessageAndItsConnection) {
  TricklingPeer peer;
  const ConnectionTarget target = peer.target();
  const std::size_t before = test_support::open_descriptors();
  bool mid_handshake_at_the_limit = false;
  auto clock = std::make_shared<test_support::EventClock>([&peer, &mid_handshake_at_the_limit] {
    return mid_handshake(peer, mid_handshake_at_the_limit);
  });
  const auto fetched =
      test_support::run(fetch_ca_within(target, kNetworkTimeLimit, std::move(clock)));
  EXPECT_TRUE(mid_handshake_at_the_limit);
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().message(),
            fmt::format("could not reach the adapter at {0}: certificate fetch timed out after 15s "
                        "- no response from this address",
                        target.endpoint()));
  // Abandoned by the limit, the road closed its connection rather than run on unobserved, and
  // its worker thread, which nobody waits for any more, let go of the socket.
  EXPECT_TRUE(peer.saw_the_client_close());
  EXPECT_TRUE(test_support::open_descriptors_come_to(before));
}

// A port whose listener has a full accept queue: further connection attempts are dropped and
// stay pending.
class DroppingPort {
 public:
  DroppingPort()
      : listener_(test_support::loopback_listener(0, port_)),
        filler_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const sockaddr_in address = test_support::loopback_address(port_);
    if (::connect(filler_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
        0) {
      throw std::runtime_error("cannot fill the accept queue");
    }
  }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_ = 0;
  FileDescriptor listener_;
  FileDescriptor filler_;
};

// Whether the kernel lists a connection attempt (SYN_SENT) to the local port.
bool connect_pending_to(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  const std::string remote = fmt::format("0100007F:{:04X}", port);
  std::string line;
  while (std::getline(table, line)) {
    if (line.find(remote + " 02 ") != std::string::npos) return true;
  }
  return false;
}

TEST(AbandonedTcpFetch, APendingConnectEndsAndNoFurtherAddressIsTried) {
  const DroppingPort dropping;
  const test_support::ClosedPort refusing;
  const std::vector<asio::ip::tcp::endpoint> addresses = {
      {asio::ip::make_address("127.0.0.1"), dropping.port()},
      {asio::ip::make_address("127.0.0.1"), refusing.port()}};
  const test_support::LogCapture events;

  std::stop_source stop;
  auto attempt = std::async(std::launch::async,
                            [&] { return fetch_ca::connect_first(addresses, stop.get_token()); });
  const auto guard = std::chrono::steady_clock::now() + kHangGuard;
  while (!connect_pending_to(dropping.port()) && std::chrono::steady_clock::now() < guard)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(connect_pending_to(dropping.port())) << "the first attempt never started";
  stop.request_stop();

  ASSERT_EQ(attempt.wait_for(kHangGuard), std::future_status::ready);
  const auto connected = attempt.get();
  ASSERT_FALSE(connected.has_value());
  ASSERT_TRUE(connected.error().has_value());
  EXPECT_EQ(connected.error()->message(), "the certificate fetch was abandoned");
  // The refusing address was never tried: it would have logged its refusal.
  for (const auto& line : events.lines())
    EXPECT_EQ(line.find(std::to_string(refusing.port())), std::string::npos) << line;
}

}  // namespace
}  // namespace velkor_provisioning::platform
