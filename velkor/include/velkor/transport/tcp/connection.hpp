#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "support/os.hpp"
#include "velkor/tls.hpp"
#include "velkor/tls/server_name.hpp"
#include "velkor/tls/session.hpp"
#include "velkor/transport/tcp/dial_error.hpp"
#include "velkor/transport/tcp/error.hpp"
#include "velkor_config/address.hpp"
#include "velkor_config/transport.hpp"

// The probe's TCP transport up to the completed TLS handshake.
namespace velkor::transport::tcp::connection {

// What one TCP connection needs for its handshake: the client configuration (shared) and the
// server name.
class TlsSetup {
 public:
  TlsSetup(tls::ClientConfig config, tls::ServerName server_name)
      : config_(std::move(config)), server_name_(std::move(server_name)) {}

  // The probe's configuration for the transport's CA, and its server name (the host when none
  // is set). Makes no network access.
  static std::expected<TlsSetup, error::Error> from_transport(
      const velkor_config::TcpTransport& transport);

  const tls::ClientConfig& config() const { return config_; }
  const tls::ServerName& server_name() const { return server_name_; }

 private:
  tls::ClientConfig config_;
  tls::ServerName server_name_;
};

// A TLS connection over TCP whose handshake has completed. Dropping it closes the socket without
// a close_notify alert.
class TlsStream {
 public:
  TlsStream(asio::ip::tcp::socket socket, tls::ClientSession session)
      : socket_(std::move(socket)), session_(std::move(session)) {}

  // The certificates the server presented, leaf first, as DER.
  std::vector<tls::Der> peer_certificates() const { return session_.peer_certificates(); }
  std::optional<std::string> alpn_protocol() const { return session_.alpn_protocol(); }
  asio::ip::tcp::endpoint remote_endpoint() const;

  // Sends a close_notify alert; does not wait for the peer's.
  asio::awaitable<std::expected<void, support::os::IoError>> close_notify();

 private:
  asio::ip::tcp::socket socket_;
  tls::ClientSession session_;
};

// Connects to the address's display text, trying every resolved address in turn, switches
// TCP_NODELAY on and runs the TLS handshake.
asio::awaitable<std::expected<TlsStream, DialError>> dial(TlsSetup setup,
                                                          velkor_config::AdapterAddress address);

// dial, with a failure of TCP_NODELAY as SocketConfig and every other failure as Dial.
asio::awaitable<std::expected<TlsStream, error::Error>> connect_once(
    TlsSetup setup, velkor_config::AdapterAddress address);

}  // namespace velkor::transport::tcp::connection
