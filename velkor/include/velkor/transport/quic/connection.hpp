#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/os.hpp"
#include "velkor/tls.hpp"
#include "velkor/transport/quic/connection_errors.hpp"
#include "velkor/transport/quic/error.hpp"
#include "velkor_config/address.hpp"
#include "velkor_config/transport.hpp"

// The probe's QUIC transport up to the completed handshake: a client endpoint on one UDP
// socket, its connections, their close and the endpoint's wait for them to finish.
namespace velkor::transport::quic {

namespace detail {
class EndpointCore;
class ConnectionCore;
struct SettingsState;
}  // namespace detail

namespace connection {

// A maximum idle timeout in whole milliseconds (any fraction dropped). QUIC cannot announce 2^62
// milliseconds or more: such a duration stops the program with "idle timeout too large".
std::uint64_t idle_timeout_millis(std::chrono::milliseconds timeout);

// The QUIC client configuration: a TLS client configuration turned into QUIC's TLS 1.3 one, and
// the transport parameters (the library's defaults unless set here).
class ClientSettings {
 public:
  static std::expected<ClientSettings, CryptoError> from_tls(tls::ClientConfig config);

  ClientSettings& set_idle_timeout(std::chrono::nanoseconds timeout);
  ClientSettings& set_keep_alive_interval(std::chrono::nanoseconds interval);

  const tls::ClientConfig& tls() const;
  std::optional<std::uint64_t> max_idle_timeout_ms() const { return max_idle_timeout_ms_; }
  std::optional<std::chrono::nanoseconds> keep_alive_interval() const { return keep_alive_; }

 private:
  friend class detail::ConnectionCore;
  explicit ClientSettings(std::shared_ptr<const detail::SettingsState> state)
      : state_(std::move(state)) {}
  std::shared_ptr<const detail::SettingsState> state_;
  std::optional<std::uint64_t> max_idle_timeout_ms_;
  std::optional<std::chrono::nanoseconds> keep_alive_;
};

// The settings of a Quic transport: its CA trust (or the system roots), its idle timeout and
// keep-alive interval.
std::expected<ClientSettings, error::Error> client_settings(
    const velkor_config::QuicTransport& transport);

class Connection;

// A client-only endpoint on one UDP socket. Dropping it stops at once: a close still waiting for
// the server's confirmation is sent, then the socket is closed and connections still open are
// abandoned; call wait_idle first to let closed ones finish.
class Endpoint {
 public:
  Endpoint(Endpoint&&) noexcept;
  Endpoint& operator=(Endpoint&&) noexcept;
  ~Endpoint();

  asio::ip::udp::endpoint local_endpoint() const;

  // The configuration that connect uses.
  void set_default_client_config(ClientSettings settings);

  // Starts a connection; the handshake runs on the runtime and Connection::handshake awaits it.
  // Fails before anything is sent for a server name that is no DNS name or IP address, a remote
  // address the socket cannot reach, a missing default configuration or a stopped endpoint.
  std::expected<Connection, ConnectError> connect(const asio::ip::udp::endpoint& remote,
                                                  std::string_view server_name);
  std::expected<Connection, ConnectError> connect_with(const ClientSettings& settings,
                                                       const asio::ip::udp::endpoint& remote,
                                                       std::string_view server_name);

  // Connections not yet finished, closing ones included.
  std::size_t connection_count() const;

  // Waits until no connection is left: closed ones have ended their closing period (three probe
  // timeouts), or handed their close to the kernel when closed without one; failed ones have been
  // dropped. An open connection is waited for until it closes.
  asio::awaitable<void> wait_idle();

 private:
  friend std::expected<Endpoint, support::os::IoError> client_endpoint(
      const asio::any_io_executor& executor);
  explicit Endpoint(std::shared_ptr<detail::EndpointCore> core);
  std::shared_ptr<detail::EndpointCore> core_;
};

// One client connection of an endpoint. Dropping an established connection that was not closed
// closes it with application error code 0 and no reason; dropping one still in its handshake
// abandons it.
class Connection {
 public:
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // Completes when the handshake has completed (the server verified, when the configuration
  // verifies, and the application protocol "quarnprobe/1" selected), or with why it failed.
  asio::awaitable<std::expected<void, ConnectionError>> handshake();

  // The certificates the server presented, leaf first, as DER.
  std::vector<tls::Der> peer_certificates() const;
  std::optional<std::string> alpn_protocol() const;
  asio::ip::udp::endpoint remote_endpoint() const;

  // Closes with an application error code and a reason. The close is sent once the server has
  // confirmed the handshake (at the latest after three probe timeouts), so that it arrives as an
  // application close; the endpoint then keeps the connection for its closing period.
  void close(std::uint64_t code, std::string_view reason);

  // Why the connection ended, once it has.
  std::optional<ConnectionError> close_reason() const;

 private:
  friend class Endpoint;
  friend class ConnectedEndpoint;  // closes without a closing period
  explicit Connection(std::shared_ptr<detail::ConnectionCore> core);
  std::shared_ptr<detail::ConnectionCore> core_;
};

// A client endpoint on a new UDP socket at [::]:0 with IPv6-only off; when that cannot be
// bound, a warning is logged and the endpoint is bound at 0.0.0.0:0 instead.
std::expected<Endpoint, support::os::IoError> client_endpoint(
    const asio::any_io_executor& executor);

// client_settings and client_endpoint, the settings as the endpoint's default configuration.
std::expected<Endpoint, error::Error> transport_endpoint(
    const asio::any_io_executor& executor, const velkor_config::QuicTransport& transport);

// Resolves the address's display text (a literal needs no lookup), connects to the first
// address only, with the endpoint's default configuration and the server name, and awaits the
// handshake.
asio::awaitable<std::expected<Connection, ConnectAttemptError>> connect_once(
    Endpoint& endpoint, velkor_config::AdapterAddress address, std::string server_name);

}  // namespace connection
}  // namespace velkor::transport::quic
