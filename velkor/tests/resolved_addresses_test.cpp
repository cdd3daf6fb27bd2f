#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "support/runtime.hpp"
#include "test_support/peer.hpp"
#include "test_support/pki.hpp"
#include "test_support/private_etc.hpp"
#include "test_support/run.hpp"
#include "test_support/transports.hpp"
#include "velkor/transport/lookup.hpp"
#include "velkor/transport/quic/connection.hpp"
#include "velkor/transport/tcp/connection.hpp"

namespace velkor::transport {
namespace {

using namespace std::chrono_literals;

// What each transport makes of a name with two addresses: the order the resolver gives them,
// then the outcome of a TCP dial and of a QUIC attempt.
asio::awaitable<std::string> connect_both(velkor_config::TcpTransport tcp,
                                          velkor_config::QuicTransport quic) {
  std::string out;
  std::string host = tcp.address.host;
  auto addresses = co_await lookup_host(std::move(host));
  if (!addresses) co_return "lookup: " + addresses.error().message() + "\n";
  for (const auto& address : *addresses)
    out += address.to_string() + "\n";

  auto setup = tcp::connection::TlsSetup::from_transport(tcp);
  if (!setup) co_return out + setup.error().message() + "\n";
  auto tcp_address = tcp.address;
  auto stream = co_await tcp::connection::dial(std::move(*setup), std::move(tcp_address));
  out += "tcp: " + (stream ? std::string("connected") : stream.error().message()) + "\n";

  auto endpoint = quic::connection::transport_endpoint(co_await asio::this_coro::executor, quic);
  if (!endpoint) co_return out + endpoint.error().message() + "\n";
  auto server_name = *quic.server_name;
  auto connection = co_await quic::connection::connect_once(*endpoint, quic.address, server_name);
  out += "quic: " + (connection ? std::string("connected") : connection.error().message()) + "\n";
  co_return out;
}

// The adapter listens on 127.0.0.1 only, and the name resolves to ::1 first: TCP goes on to the
// second address, QUIC stays with the first, where nothing answers, until its idle timeout.
// That time-out is waited for in real time (the 1 s asked for, which ngtcp2 stretches to three
// probe timeouts, about 3 s): it is the QUIC stack's own timer, which no clock of a test's
// reaches, and only its end shows that no second address is tried.
TEST(ResolvedAddresses, TcpTriesEachInTurnQuicOnlyTheFirst) {
  if (const auto reason = test_support::why_no_private_etc()) GTEST_SKIP() << *reason;
  const auto& pki = test_support::Pki::get();
  test_support::Adapter adapter(pki.chain, pki.key, "127.0.0.1");
  auto tcp = test_support::tcp_transport("two.test", adapter.tcp_port(), "adapter.test", pki.ca);
  auto quic = test_support::quic_transport("two.test", adapter.quic_port(), "adapter.test", pki.ca);
  quic.idle_timeout = 1s;

  const std::string result = test_support::in_private_etc(
      [] {
        test_support::write_etc_file("/etc/hosts", "127.0.0.1 two.test\n::1 two.test\n");
        test_support::write_etc_file("/etc/host.conf", "multi on\n");
        test_support::write_etc_file("/etc/nsswitch.conf", "hosts: files\n");
      },
      [&] { return test_support::run(connect_both(tcp, quic)); });
  EXPECT_EQ(result, "::1\n127.0.0.1\ntcp: connected\nquic: QUIC handshake: timed out\n");
}

}  // namespace
}  // namespace velkor::transport
