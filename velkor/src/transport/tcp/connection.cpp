/*
 * Opens client TLS connections over TCP and closes them. dial resolves the host, connects to the
 * first address that accepts, turns on TCP_NODELAY, then runs the GnuTLS handshake with the socket
 * in non-blocking mode. drive is the shared loop that turns each would-block result into an asio
 * wait, and close_notify reuses it for the TLS close. connect_once maps dial's errors onto the
 * module's Error type.
 */
#include "velkor/transport/tcp/connection.hpp"

#include <fcntl.h>

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "transport/io_error.hpp"
#include "velkor/transport/lookup.hpp"

namespace velkor::transport::tcp::connection {
namespace {

using support::os::ErrorKind;
using support::os::IoError;

// The first address that accepts the connection, else the error of the last attempt.
asio::awaitable<std::expected<asio::ip::tcp::socket, IoError>> connect_by_name(
    const velkor_config::AdapterAddress& address) {
  // The address is const, so its host is copied before being moved into lookup_host.
  std::string host = address.host;
  auto addresses = co_await lookup_host(std::move(host));
  if (!addresses) co_return std::unexpected(std::move(addresses.error()));
  std::optional<IoError> last;
  // Addresses are tried in the order the lookup returned them. Each attempt opens a fresh socket,
  // and a failure to open or connect is stored in last before the next address is tried.
  for (const auto& ip : *addresses) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    const asio::ip::tcp::endpoint remote(ip, address.port);
    std::error_code ec;
    socket.open(remote.protocol(), ec);
    if (!ec) {
      ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
      co_await socket.async_connect(remote, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (!ec) co_return socket;
    last = io_error(ec);
  }
  // last stays empty only when the lookup succeeded with zero addresses, which becomes an
  // InvalidInput error.
  if (last) co_return std::unexpected(std::move(*last));
  co_return std::unexpected(
      IoError::custom(ErrorKind::InvalidInput, "could not resolve to any addresses"));
}

// Runs session steps on the non-blocking socket, waiting for it whenever a step would block.
template <class Step>
asio::awaitable<int> drive(asio::ip::tcp::socket& socket, tls::ClientSession& session, Step step) {
  for (;;) {
    const int rc = step();
    // A step is retried on a would-block or interrupted result and on any other negative non-fatal
    // GnuTLS code. Zero, a positive value or a fatal error is returned to the caller.
    if (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED ||
        (rc < 0 && gnutls_error_is_fatal(rc) == 0)) {
      // Only the two would-block codes wait; other non-fatal codes repeat the step at once. The
      // session decides the direction, because a TLS step can need to write before it can read,
      // and the reverse.
      if (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED) {
        co_await socket.async_wait(session.wants_write() ? asio::ip::tcp::socket::wait_write
                                                         : asio::ip::tcp::socket::wait_read,
                                   asio::use_awaitable);
      }
      continue;
    }
    co_return rc;
  }
}

}  // namespace

std::expected<TlsSetup, error::Error> TlsSetup::from_transport(
    const velkor_config::TcpTransport& transport) {
  auto config = tls::build_client_config(transport.ca_pem);
  if (!config) return std::unexpected(error::Error::Tls{std::move(config.error())});
  // Without an explicit server name, the adapter's host is used as the TLS server name.
  const std::string& name = transport.server_name ? *transport.server_name : transport.address.host;
  auto server_name = tls::ServerName::parse(name);
  // The error carries whichever name was tried, explicit or taken from the host.
  if (!server_name) return std::unexpected(error::Error::InvalidServerName{name});
  return TlsSetup(std::move(*config), std::move(*server_name));
}

asio::ip::tcp::endpoint TlsStream::remote_endpoint() const {
  std::error_code ec;
  // The error_code overload keeps a disconnected socket from throwing; the error itself is
  // dropped.
  return socket_.remote_endpoint(ec);
}

asio::awaitable<std::expected<void, support::os::IoError>> TlsStream::close_notify() {
  // Repeats bye_step through drive until the close completes or fails fatally.
  const int rc = co_await drive(socket_, session_, [this] { return session_.bye_step(); });
  if (rc < 0) co_return std::unexpected(session_.io_error(rc));
  co_return std::expected<void, support::os::IoError>{};
}

asio::awaitable<std::expected<TlsStream, DialError>> dial(TlsSetup setup,
                                                          velkor_config::AdapterAddress address) {
  const std::string target = address.to_string();
  auto socket = co_await connect_by_name(address);
  if (!socket) co_return std::unexpected(DialError::Connect{target, socket.error()});

  std::error_code ec;
  socket->set_option(asio::ip::tcp::no_delay(true), ec);
  if (ec) co_return std::unexpected(DialError::NoDelay{io_error(ec)});

  auto session = tls::ClientSession::create(setup.config(), setup.server_name());
  if (!session) {
    // Both a failed session creation and a failed switch to non-blocking mode are reported as
    // handshake errors.
    co_return std::unexpected(DialError(
        DialError::Handshake{IoError::custom(ErrorKind::InvalidInput, session.error().text)}));
  }
  // The socket turns non-blocking only after the connect and before the session gets its
  // descriptor. The handshake's reads and writes then come back as would-block results, which
  // drive waits on.
  socket->native_non_blocking(true, ec);
  if (ec) co_return std::unexpected(DialError::Handshake{io_error(ec)});
  session->set_socket(socket->native_handle());
  const int rc =
      co_await drive(*socket, *session, [&session] { return session->handshake_step(); });
  if (rc < 0) co_return std::unexpected(DialError::Handshake{session->io_error(rc)});
  co_return TlsStream(std::move(*socket), std::move(*session));
}

asio::awaitable<std::expected<TlsStream, error::Error>> connect_once(
    TlsSetup setup, velkor_config::AdapterAddress address) {
  auto stream = co_await dial(std::move(setup), std::move(address));
  if (stream) co_return std::move(*stream);
  // Only a TCP_NODELAY failure leaves the dial wrapper and becomes SocketConfig; every other dial
  // error stays inside Error::Dial.
  if (const auto* no_delay = std::get_if<DialError::NoDelay>(&stream.error().kind())) {
    co_return std::unexpected(error::Error::SocketConfig{no_delay->error});
  }
  co_return std::unexpected(error::Error::Dial{std::move(stream.error())});
}

}  // namespace velkor::transport::tcp::connection
