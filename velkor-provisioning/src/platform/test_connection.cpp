// The connection test: one connection to the adapter, up to the completed handshake.

#include "platform/test_connection.hpp"

#include <asio/this_coro.hpp>

#include "platform/time_limit.hpp"
#include "support/overloaded.hpp"
#include "velkor/transport/quic/connected_endpoint.hpp"
#include "velkor/transport/tcp/connection.hpp"
#include "velkor_provisioning/platform.hpp"

namespace velkor_provisioning::platform {

namespace {

using namespace std::chrono_literals;
namespace quic = velkor::transport::quic;
namespace tcp = velkor::transport::tcp;

constexpr std::string_view kLabel = "connection test";

// Every failure the attempt reports itself becomes AdapterUnreachable at the endpoint, carrying
// the transport's own message.
std::unexpected<ProvisioningError> unreachable(std::string endpoint, std::string message) {
  return std::unexpected<ProvisioningError>(
      ProvisioningError::AdapterUnreachable{std::move(endpoint), std::move(message)});
}

Pending<quic::connection::ConnectedEndpoint> quic_handshake(velkor_config::QuicTransport transport,
                                                            std::string server_name,
                                                            std::string endpoint) {
  // Opening the local endpoint can fail before any packet is sent; that is reported as unreachable
  // too.
  auto opened = quic::connection::transport_endpoint(co_await asio::this_coro::executor, transport);
  if (!opened) co_return unreachable(std::move(endpoint), opened.error().message());
  auto address = transport.address;
  auto connection =
      co_await quic::connection::connect_once(*opened, std::move(address), std::move(server_name));
  if (!connection) {
    // The connect error is wrapped as the Connect kind of QUIC's error type, and that type's
    // message is what is reported.
    const quic::error::Error error(quic::error::Error::Connect{std::move(connection.error())});
    co_return unreachable(std::move(endpoint), error.message());
  }
  // The opened endpoint is kept together with the connection it carries.
  co_return quic::connection::ConnectedEndpoint(std::move(*opened), std::move(*connection));
}

// The handshake within the limit, which is the test; then the close, sent once the adapter has
// confirmed the handshake if that comes within what remains of the limit. Nothing waits for a
// closing period: the test has nothing more to say to the adapter.
Pending<void> quic_attempt(velkor_config::QuicTransport transport, std::string server_name,
                           TimeLimit limit, std::string endpoint) {
  auto handshake =
      quic_handshake(std::move(transport), std::move(server_name), std::move(endpoint));
  // If the limit passes first, the handshake is cancelled and the result is the limit's time-out
  // error.
  auto connected = co_await limit.bound(std::move(handshake));
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  // The close uses code 0 with the label as its reason; by now the test has succeeded, and the
  // wind-down cannot change that.
  co_await limit.wind_down(connected->close_and_leave(0, kLabel));
  co_return std::expected<void, ProvisioningError>();
}

Pending<void> tcp_handshake(velkor_config::TcpTransport transport, std::string endpoint) {
  auto setup = tcp::connection::TlsSetup::from_transport(transport);
  // A transport whose TLS setup cannot be built fails before any connection is tried.
  if (!setup) co_return unreachable(std::move(endpoint), setup.error().message());
  auto address = transport.address;
  auto stream = co_await tcp::connection::connect_once(std::move(*setup), std::move(address));
  if (!stream) co_return unreachable(std::move(endpoint), stream.error().message());
  // The stream is dropped here: the socket closes without a close_notify alert.
  co_return std::expected<void, ProvisioningError>();
}

Pending<void> tcp_attempt(velkor_config::TcpTransport transport, TimeLimit limit,
                          std::string endpoint) {
  auto handshake = tcp_handshake(std::move(transport), std::move(endpoint));
  // Nothing follows a TCP handshake, so the bounded handshake is the whole attempt and there is no
  // wind-down.
  co_return co_await limit.bound(std::move(handshake));
}

}  // namespace

// Only Tcp has its own case; Quic, and any value outside the listed ones, leave the switch and get
// the QUIC settings.
velkor_config::Transport connection_test_transport(const ConnectionTarget& target) {
  velkor_config::AdapterAddress address{target.host(), target.port};
  switch (target.protocol) {
    case velkor_config::Protocol::Tcp:
      return velkor_config::TcpTransport{std::move(address), target.server_name, target.ca_pem, 10s,
                                         5s};
    case velkor_config::Protocol::Quic:
      break;
  }
  return velkor_config::QuicTransport{
      std::move(address), target.server_name, target.ca_pem, 60s, 15s, 10s, 5s};
}

Pending<void> test_connection_within(const ConnectionTarget& target, std::chrono::seconds limit,
                                     std::shared_ptr<TimeLimit::Clock> clock) {
  // The endpoint names the adapter both in the limit's time-out error and in each unreachable
  // error.
  std::string endpoint = target.endpoint();
  // TimeLimit fixes its deadline in its constructor, so any time that passes before the caller
  // awaits the result counts against the limit.
  TimeLimit bound(kLabel, endpoint, limit, std::move(clock));
  auto transport = connection_test_transport(target);
  // test_connection_within is not a coroutine, so the lambdas may capture by reference only
  // because each attempt takes its arguments by value into its own frame; the visitor takes the
  // alternative by non-const reference so its settings can be moved.
  return std::visit(support::Overloaded{
                        [&](velkor_config::QuicTransport& quic) {
                          return quic_attempt(std::move(quic), target.verified_name(),
                                              std::move(bound), std::move(endpoint));
                        },
                        [&](velkor_config::TcpTransport& tcp) {
                          return tcp_attempt(std::move(tcp), std::move(bound), std::move(endpoint));
                        },
                    },
                    transport);
}

Pending<void> Platform::test_connection(const ConnectionTarget& target) const {
  // The product's 15-second limit is read on the steady clock.
  return test_connection_within(target, kNetworkTimeLimit);
}

}  // namespace velkor_provisioning::platform
