/*
 * Public face of the QUIC client, with each handle pointing at a shared core. ClientSettings are
 * checked from a TLS configuration; an Endpoint binds a wildcard UDP socket; connect yields a
 * Connection whose handshake coroutine waits on the core's signal timer until the state leaves
 * Handshaking. Dropping or overwriting an Endpoint stops its core, which detaches every connection
 * and closes the socket. Dropping a Connection releases its core, which abandons a handshake or
 * closes an established connection with code 0. connect_once chains the name lookup, the connect
 * and the handshake.
 */
#include "velkor/transport/quic/connection.hpp"

#include <fcntl.h>

#include <algorithm>
#include <asio/ip/v6_only.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>
#include <cstdlib>

#include "support/log.hpp"
#include "tls/priority.hpp"
#include "transport/io_error.hpp"
#include "transport/quic/endpoint_core.hpp"
#include "velkor/transport/lookup.hpp"

namespace velkor::transport::quic::connection {
namespace {

using support::os::IoError;

// The steps run in order and stop at the first error: open, mark close-on-exec, clear v6_only for
// an IPv6 address, then bind. Clearing v6_only lets one socket reach IPv4 peers through
// IPv4-mapped addresses.
std::expected<asio::ip::udp::socket, IoError> bind_udp(const asio::any_io_executor& executor,
                                                       const asio::ip::udp::endpoint& local) {
  asio::ip::udp::socket socket(executor);
  std::error_code ec;
  socket.open(local.protocol(), ec);
  if (!ec) ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
  if (!ec && local.address().is_v6()) socket.set_option(asio::ip::v6_only(false), ec);
  if (!ec) socket.bind(local, ec);
  if (ec) return std::unexpected(io_error(ec));
  return socket;
}

// Waits on a signal timer until it is cancelled (woken), and raises the waiter's own
// cancellation, which arrives the same way.
asio::awaitable<void> await_signal(asio::steady_timer& signal) {
  // Only the waiter's own cancellation throws; a plain wake returns, so callers loop and recheck
  // their condition.
  std::error_code woken;
  co_await signal.async_wait(asio::redirect_error(asio::use_awaitable, woken));
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw std::system_error(asio::error::operation_aborted);
  }
}

}  // namespace

// Negative durations and values of 2^62 ms or more abort the process, keeping the value within
// QUIC's 62-bit integer range. For example, 30 s gives 30000, and -1 ms aborts.
std::uint64_t idle_timeout_millis(std::chrono::milliseconds timeout) {
  const auto millis = static_cast<std::uint64_t>(timeout.count());
  if (timeout.count() < 0 || millis >= (std::uint64_t{1} << 62)) {
    std::fputs("idle timeout too large\n", stderr);
    std::abort();
  }
  return millis;
}

std::expected<ClientSettings, CryptoError> ClientSettings::from_tls(tls::ClientConfig config) {
  // QUIC's Initial packets are protected with TLS_AES_128_GCM_SHA256: the configuration must
  // offer TLS 1.3 and that cipher.
  const unsigned* list = nullptr;
  // Both lists come from the configuration's own priority. A count of zero, or a negative error,
  // counts as not offered.
  const int versions = gnutls_priority_protocol_list(config.priority(), &list);
  const bool tls13 =
      versions > 0 && std::find(list, list + versions, GNUTLS_TLS1_3) != list + versions;
  const int ciphers = gnutls_priority_cipher_list(config.priority(), &list);
  const bool aes128gcm =
      ciphers > 0 && std::find(list, list + ciphers, GNUTLS_CIPHER_AES_128_GCM) != list + ciphers;
  if (!tls13 || !aes128gcm) {
    return std::unexpected(
        CryptoError("the TLS configuration does not offer TLS 1.3 with TLS_AES_128_GCM_SHA256"));
  }
  // The shared state holds the TLS configuration and a second priority built from the QUIC
  // priority string, which each session started with these settings uses. On failure the pointer
  // is set back to null before the error is returned.
  auto state = std::make_shared<detail::SettingsState>(std::move(config));
  const char* error_at = nullptr;
  if (int rc = gnutls_priority_init(&state->priority, tls::detail::kQuicPriority, &error_at);
      rc < 0) {
    state->priority = nullptr;
    return std::unexpected(CryptoError(gnutls_strerror(rc)));
  }
  return ClientSettings(std::move(state));
}

ClientSettings& ClientSettings::set_idle_timeout(std::chrono::nanoseconds timeout) {
  max_idle_timeout_ms_ =
      idle_timeout_millis(std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
  return *this;
}

ClientSettings& ClientSettings::set_keep_alive_interval(std::chrono::nanoseconds interval) {
  keep_alive_ = interval;
  return *this;
}

const tls::ClientConfig& ClientSettings::tls() const {
  return state_->config;
}

std::expected<ClientSettings, error::Error> client_settings(
    const velkor_config::QuicTransport& transport) {
  auto config = tls::build_client_config(transport.ca_pem);
  if (!config) return std::unexpected(error::Error::Tls{std::move(config.error())});
  const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(transport.idle_timeout);
  // The idle timeout is checked before from_tls runs, so an out-of-range value aborts before the
  // cipher check. set_idle_timeout checks it again below.
  idle_timeout_millis(idle);
  auto settings = ClientSettings::from_tls(std::move(*config));
  if (!settings) {
    return std::unexpected(error::Error::Crypto{std::move(settings.error())});
  }
  // The nanosecond value is truncated to whole milliseconds. The keep-alive interval is stored as
  // given, and ConnectionCore::start applies it only when it is positive.
  settings->set_idle_timeout(transport.idle_timeout);
  settings->set_keep_alive_interval(transport.keep_alive_interval);
  return std::move(*settings);
}

// ---------------------------------------------------------------------------------------------

Endpoint::Endpoint(std::shared_ptr<detail::EndpointCore> core) : core_(std::move(core)) {}
Endpoint::Endpoint(Endpoint&&) noexcept = default;
// The core being replaced is stopped before the other's is taken, so its connections are detached
// and its socket closed. A moved-from Endpoint has a null core and does nothing here or in the
// destructor.
Endpoint& Endpoint::operator=(Endpoint&& other) noexcept {
  if (this != &other) {
    if (core_) core_->stop();
    core_ = std::move(other.core_);
  }
  return *this;
}
Endpoint::~Endpoint() {
  if (core_) core_->stop();
}

asio::ip::udp::endpoint Endpoint::local_endpoint() const {
  return core_->local();
}

void Endpoint::set_default_client_config(ClientSettings settings) {
  core_->default_settings() = std::move(settings);
}

std::expected<Connection, ConnectError> Endpoint::connect(const asio::ip::udp::endpoint& remote,
                                                          std::string_view server_name) {
  // default_settings() stays empty until set_default_client_config is called; connect_with takes
  // its settings explicitly instead.
  if (!core_->default_settings()) {
    return std::unexpected(
        ConnectError(ConnectError::Kind::NoDefaultClientConfig, "no default client config"));
  }
  return connect_with(*core_->default_settings(), remote, server_name);
}

std::expected<Connection, ConnectError> Endpoint::connect_with(
    const ClientSettings& settings, const asio::ip::udp::endpoint& remote,
    std::string_view server_name) {
  auto connection = core_->connect(settings, remote, server_name);
  if (!connection) return std::unexpected(std::move(connection.error()));
  return Connection(std::move(*connection));
}

std::size_t Endpoint::connection_count() const {
  return core_->connection_count();
}

asio::awaitable<void> Endpoint::wait_idle() {
  // The copy keeps the core alive while the coroutine is suspended, even if this Endpoint is moved
  // or destroyed. stop also cancels the idle signal, which is why the loop checks stopped().
  auto core = core_;
  while (core->connection_count() > 0 && !core->stopped()) {
    co_await await_signal(core->idle_signal());
  }
}

std::expected<Endpoint, IoError> client_endpoint(const asio::any_io_executor& executor) {
  auto socket = bind_udp(executor, {asio::ip::address_v6::any(), 0});
  if (!socket) {
    support::log::warn(
        "velkor::transport::quic::connection",
        fmt::format("dual-stack client bind [::]:0 failed (IPv6 disabled?): {}; falling back to "
                    "0.0.0.0:0",
                    socket.error().message()));
    socket = bind_udp(executor, {asio::ip::address_v4::any(), 0});
    if (!socket) return std::unexpected(std::move(socket.error()));
  }
  return Endpoint(std::make_shared<detail::EndpointCore>(std::move(*socket)));
}

std::expected<Endpoint, error::Error> transport_endpoint(
    const asio::any_io_executor& executor, const velkor_config::QuicTransport& transport) {
  auto settings = client_settings(transport);
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto endpoint = client_endpoint(executor);
  // Settings errors pass through unchanged, while a bind failure is wrapped as Bind.
  if (!endpoint) return std::unexpected(error::Error::Bind{std::move(endpoint.error())});
  endpoint->set_default_client_config(std::move(*settings));
  return std::move(*endpoint);
}

// ---------------------------------------------------------------------------------------------

Connection::Connection(std::shared_ptr<detail::ConnectionCore> core) : core_(std::move(core)) {}
Connection::Connection(Connection&&) noexcept = default;
// As with Endpoint, the replaced core is released first; a moved-from Connection has a null core
// and releases nothing.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (core_) core_->release();
    core_ = std::move(other.core_);
  }
  return *this;
}
Connection::~Connection() {
  if (core_) core_->release();
}

asio::awaitable<std::expected<void, ConnectionError>> Connection::handshake() {
  // The shared core is copied so it outlives this handle across suspensions. Established with no
  // recorded error is success. Any other end returns the recorded error, or LocallyClosed when
  // none was recorded.
  auto core = core_;
  while (core->state() == detail::ConnectionCore::State::Handshaking) {
    co_await await_signal(core->signal());
  }
  if (core->state() == detail::ConnectionCore::State::Established && !core->error()) {
    co_return std::expected<void, ConnectionError>{};
  }
  co_return std::unexpected(
      core->error().value_or(ConnectionError(ConnectionError::Kind::LocallyClosed, "closed")));
}

std::vector<tls::Der> Connection::peer_certificates() const {
  // Both queries answer empty until the core has created its TLS session.
  const auto* session = core_->session();
  return session != nullptr ? session->peer_certificates() : std::vector<tls::Der>{};
}

std::optional<std::string> Connection::alpn_protocol() const {
  const auto* session = core_->session();
  return session != nullptr ? session->alpn_protocol() : std::nullopt;
}

asio::ip::udp::endpoint Connection::remote_endpoint() const {
  return core_->remote();
}

void Connection::close(std::uint64_t code, std::string_view reason) {
  core_->close(code, reason, detail::ConnectionCore::AfterClose::ClosingPeriod);
}

std::optional<ConnectionError> Connection::close_reason() const {
  using State = detail::ConnectionCore::State;
  // While the connection is Handshaking or Established no reason is given, even if an error has
  // been recorded. Afterwards the recorded error is returned, which may be empty.
  if (core_->state() == State::Handshaking || core_->state() == State::Established) {
    return std::nullopt;
  }
  return core_->error();
}

asio::awaitable<std::expected<Connection, ConnectAttemptError>> connect_once(
    Endpoint& endpoint, velkor_config::AdapterAddress address, std::string server_name) {
  // The target text is taken before the host is moved into the lookup, so every error can name the
  // address.
  const std::string target = address.to_string();
  std::string host = address.host;
  auto addresses = co_await lookup_host(std::move(host));
  if (!addresses) {
    co_return std::unexpected(ConnectAttemptError::Resolve{target, std::move(addresses.error())});
  }
  if (addresses->empty()) {
    co_return std::unexpected(ConnectAttemptError::NoAddresses{target});
  }
  auto connection =
      endpoint.connect(asio::ip::udp::endpoint(addresses->front(), address.port), server_name);
  if (!connection) {
    co_return std::unexpected(ConnectAttemptError::Connect{std::move(connection.error())});
  }
  if (auto done = co_await connection->handshake(); !done) {
    co_return std::unexpected(ConnectAttemptError::Handshake{std::move(done.error())});
  }
  co_return std::move(*connection);
}

}  // namespace velkor::transport::quic::connection
