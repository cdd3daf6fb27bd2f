/*
 * Runs QUIC client connections over a single UDP socket, using ngtcp2 for QUIC and GnuTLS for TLS.
 * EndpointCore owns the socket, the list of ConnectionCores and at most one pending receive; it
 * routes each datagram to the connection whose source ids match the packet's destination id. Each
 * ConnectionCore wraps an ngtcp2_conn: input enters through on_datagram, output leaves through
 * flush, and one steady timer drives ngtcp2's expiry, a deferred close and the closing period.
 * finish removes a connection from its endpoint, and an empty list cancels the idle signal and the
 * pending receive. Callbacks capture shared_from_this so a core outlives any handler that can
 * still reach it.
 */
#include "transport/quic/endpoint_core.hpp"

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tls/session_context.hpp"

namespace velkor::transport::quic::detail {
namespace {

using connection::ConnectError;
using connection::ConnectionError;

// kScidLength is also passed to ngtcp2_pkt_decode_version_cid in on_receive, because a
// short-header packet does not carry its destination id's length, and that id is one of ours.
// kBufferSize serves as both the per-connection output buffer and the endpoint's receive buffer;
// 64 KiB exceeds any UDP payload.
constexpr std::size_t kScidLength = 17;
constexpr std::size_t kDcidLength = 18;
constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::uint8_t kNoApplicationProtocol = 120;  // TLS alert

// Unlike on_rand, this runs only in C++ code (start), so it may throw.
void fill_random(std::uint8_t* dest, std::size_t length) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, dest, length) != 0) throw std::runtime_error("no randomness");
}

// Called from ngtcp2's C code, which an exception must not cross; without random bytes nothing
// about the connection can be trusted, so the process stops.
void on_rand(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, dest, length) != 0) {
    std::fputs("the random generator failed\n", stderr);
    std::abort();
  }
}

int on_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length,
                         void*) {
  // Both the new id and its stateless reset token must be filled. A failure is returned to ngtcp2
  // as a callback failure rather than stopping the process.
  if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, length) != 0 ||
      gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0) {
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  cid->datalen = length;
  return 0;
}

int on_recv_crypto_data(ngtcp2_conn* conn, ngtcp2_crypto_level level, std::uint64_t offset,
                        const std::uint8_t* data, std::size_t length, void* user_data) {
  // A copy is fed to the per-level message tracker before ngtcp2's helper passes the data to
  // GnuTLS. fail later uses these trackers to tell whether a server handshake message exceeded a
  // limit.
  static_cast<ConnectionCore*>(user_data)->on_crypto_data(level, {data, length});
  return ngtcp2_crypto_recv_crypto_data_cb(conn, level, offset, data, length, user_data);
}

int on_handshake_completed(ngtcp2_conn*, void* user_data) {
  return static_cast<ConnectionCore*>(user_data)->on_handshake_completed();
}

int on_handshake_confirmed(ngtcp2_conn*, void* user_data) {
  static_cast<ConnectionCore*>(user_data)->on_handshake_confirmed();
  return 0;
}

ngtcp2_conn* conn_of(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<ConnectionCore*>(ref->user_data)->conn();
}

const ngtcp2_callbacks& callbacks() {
  // The table is built once on first use and shared by every connection. ngtcp2's crypto helpers
  // do the packet protection; only randomness, new ids, crypto data and handshake events pass
  // through this code.
  static const ngtcp2_callbacks table = [] {
    ngtcp2_callbacks cb{};
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_crypto_data = on_recv_crypto_data;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = on_rand;
    cb.get_new_connection_id = on_new_connection_id;
    cb.handshake_completed = on_handshake_completed;
    cb.handshake_confirmed = on_handshake_confirmed;
    return cb;
  }();
  return table;
}

// Copies the endpoint's native sockaddr bytes and returns their length, as ngtcp2 paths need.
socklen_t to_sockaddr(const asio::ip::udp::endpoint& endpoint, sockaddr_storage& storage) {
  const auto size = static_cast<socklen_t>(endpoint.size());
  std::memcpy(&storage, endpoint.data(), endpoint.size());
  return size;
}

std::string_view transport_error_name(std::uint64_t code) {
  static constexpr std::string_view kNames[] = {
      "NO_ERROR",
      "INTERNAL_ERROR",
      "CONNECTION_REFUSED",
      "FLOW_CONTROL_ERROR",
      "STREAM_LIMIT_ERROR",
      "STREAM_STATE_ERROR",
      "FINAL_SIZE_ERROR",
      "FRAME_ENCODING_ERROR",
      "TRANSPORT_PARAMETER_ERROR",
      "CONNECTION_ID_LIMIT_ERROR",
      "PROTOCOL_VIOLATION",
      "INVALID_TOKEN",
      "APPLICATION_ERROR",
      "CRYPTO_BUFFER_EXCEEDED",
      "KEY_UPDATE_ERROR",
      "AEAD_LIMIT_REACHED",
      "NO_VIABLE_PATH",
  };
  // The index is the QUIC transport error code, from 0x0 to 0x10. A larger code gives an empty
  // view, so the caller prints the number instead.
  return code < std::size(kNames) ? kNames[code] : std::string_view();
}

std::string alert_text(std::uint8_t alert) {
  const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
  // Falls back to the bare number when GnuTLS has no name for the alert.
  return name != nullptr ? fmt::format("error {}: {}", alert, name)
                         : fmt::format("error {}", alert);
}

std::string with_reason(std::string text, const ngtcp2_connection_close_error& error) {
  if (error.reasonlen > 0) {
    text += ": ";
    text.append(reinterpret_cast<const char*>(error.reason), error.reasonlen);
  }
  return text;
}

// Turns the peer's CONNECTION_CLOSE into a ConnectionError. Transport codes from
// NGTCP2_CRYPTO_ERROR to +0xff carry a TLS alert in their low byte. For example,
// NGTCP2_CRYPTO_ERROR + 40 becomes "the cryptographic handshake failed: error 40" plus GnuTLS's
// name for it. Any other code is named, or printed in hex.
ConnectionError peer_close(ngtcp2_conn* conn) {
  ngtcp2_connection_close_error error{};
  ngtcp2_conn_get_connection_close_error(conn, &error);
  switch (error.type) {
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION:
      return {ConnectionError::Kind::ApplicationClosed,
              with_reason(fmt::format("closed by peer: application error {}", error.error_code),
                          error)};
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_VERSION_NEGOTIATION:
      return {ConnectionError::Kind::VersionMismatch,
              "peer doesn't implement any supported version"};
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_IDLE_CLOSE:
      return {ConnectionError::Kind::TimedOut, "timed out"};
    default:
      break;
  }
  std::string what;
  if (error.error_code >= NGTCP2_CRYPTO_ERROR && error.error_code <= NGTCP2_CRYPTO_ERROR + 0xff) {
    what = "the cryptographic handshake failed: " +
           alert_text(static_cast<std::uint8_t>(error.error_code - NGTCP2_CRYPTO_ERROR));
  } else if (auto name = transport_error_name(error.error_code); !name.empty()) {
    what = std::string(name);
  } else {
    what = fmt::format("transport error {:#x}", error.error_code);
  }
  return {ConnectionError::Kind::ConnectionClosed, with_reason("aborted by peer: " + what, error)};
}

}  // namespace

// ngtcp2 timestamps are steady-clock nanoseconds, so arm_timer can turn a deadline straight back
// into a steady_timer time point.
ngtcp2_tstamp now() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// ---------------------------------------------------------------------------------------------
// ConnectionCore

ConnectionCore::ConnectionCore(EndpointCore& endpoint, connection::ClientSettings settings,
                               const asio::ip::udp::endpoint& remote)
    : endpoint_(&endpoint),
      settings_(std::move(settings)),
      remote_(remote),
      timer_(endpoint.socket().get_executor()),
      signal_(endpoint.socket().get_executor(), asio::steady_timer::time_point::max()),
      buffer_(kBufferSize) {
  // The addresses are kept as members so every path built in start and on_datagram can point at
  // them.
  local_len_ = to_sockaddr(endpoint.local(), local_addr_);
  remote_len_ = to_sockaddr(remote, remote_addr_);
}

ConnectionCore::~ConnectionCore() {
  if (conn_ != nullptr) ngtcp2_conn_del(conn_);
}

std::optional<ConnectError> ConnectionCore::start(const tls::ServerName& name) {
  // The setup runs in order. First comes a TLS session on the settings' QUIC priority, configured
  // for ngtcp2. Its context then gets a reference back to this core, so ngtcp2's GnuTLS glue can
  // reach conn(). Random ids, settings and parameters follow, and last the ngtcp2 connection. Each
  // failure returns a ConnectError.
  auto session = tls::ClientSession::create(settings_.tls(), name, settings_.state_->priority);
  if (!session) return ConnectError(ConnectError::Kind::Tls, session.error().message());
  session_.emplace(std::move(*session));
  gnutls_session_t native = session_->native();
  if (ngtcp2_crypto_gnutls_configure_client_session(native) != 0) {
    return ConnectError(ConnectError::Kind::Tls, "the TLS session cannot be set up for QUIC");
  }
  session_->context().quic = {conn_of, this};

  ngtcp2_cid dcid{};
  ngtcp2_cid scid{};
  dcid.datalen = kDcidLength;
  scid.datalen = kScidLength;
  fill_random(dcid.data, dcid.datalen);
  fill_random(scid.data, scid.datalen);

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now();
  // The idle timeout bounds the handshake as it bounds the rest of the connection.
  settings.handshake_timeout = UINT64_MAX;

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  // When no idle timeout is set, ngtcp2's default parameter stays.
  if (auto idle = settings_.max_idle_timeout_ms()) {
    params.max_idle_timeout = *idle * NGTCP2_MILLISECONDS;
  }

  ngtcp2_path path{{reinterpret_cast<ngtcp2_sockaddr*>(&local_addr_), local_len_},
                   {reinterpret_cast<ngtcp2_sockaddr*>(&remote_addr_), remote_len_},
                   nullptr};
  if (int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1,
                                      &callbacks(), &settings, &params, nullptr, this);
      rv != 0) {
    conn_ = nullptr;
    return ConnectError(ConnectError::Kind::Tls, ngtcp2_strerror(rv));
  }
  ngtcp2_conn_set_tls_native_handle(conn_, native);
  // The interval is in nanoseconds, ngtcp2's duration unit. Zero or a negative value leaves
  // keep-alive off.
  if (auto interval = settings_.keep_alive_interval(); interval && interval->count() > 0) {
    ngtcp2_conn_set_keep_alive_timeout(conn_, static_cast<ngtcp2_duration>(interval->count()));
  }
  return std::nullopt;
}

void ConnectionCore::kick() {
  // Sends the first packets right after start and arms the timer. self keeps the core alive if a
  // failure finishes it and the endpoint drops its reference.
  auto self = shared_from_this();
  flush();
  arm_timer();
}

bool ConnectionCore::owns(const std::uint8_t* dcid, std::size_t length) {
  if (conn_ == nullptr) return false;
  // ngtcp2_conn_get_scid returns how many ids it wrote, and the vector is trimmed to that count.
  std::vector<ngtcp2_cid> ids(ngtcp2_conn_get_num_scid(conn_));
  ids.resize(ngtcp2_conn_get_scid(conn_, ids.data()));
  return std::any_of(ids.begin(), ids.end(), [&](const ngtcp2_cid& id) {
    return id.datalen == length && std::memcmp(id.data, dcid, length) == 0;
  });
}

void ConnectionCore::on_datagram(const std::uint8_t* data, std::size_t size,
                                 const asio::ip::udp::endpoint& from) {
  auto self = shared_from_this();
  if (state_ == State::Closed) return;
  if (state_ == State::Closing) {
    // Answer with the close again, ever more rarely: on the 1st, 2nd, 4th, 8th... datagram.
    ++datagrams_while_closing_;
    if (std::has_single_bit(datagrams_while_closing_) && !close_packet_.empty()) {
      send(close_packet_.data(), close_packet_.size());
    }
    return;
  }
  sockaddr_storage from_addr{};
  const socklen_t from_len = to_sockaddr(from, from_addr);
  // The path carries the datagram's actual sender rather than remote_, so ngtcp2 sees any change
  // of peer address.
  const ngtcp2_path path{{reinterpret_cast<ngtcp2_sockaddr*>(&local_addr_), local_len_},
                         {reinterpret_cast<ngtcp2_sockaddr*>(&from_addr), from_len},
                         nullptr};
  ngtcp2_pkt_info info{};
  // Any read error goes to fail, which chooses between ending silently and sending a close.
  if (int rv = ngtcp2_conn_read_pkt(conn_, &path, &info, data, size, now()); rv != 0) {
    fail(rv);
    return;
  }
  after_input();
}

void ConnectionCore::on_crypto_data(ngtcp2_crypto_level level, std::span<const std::uint8_t> data) {
  // Levels beyond the tracker array are ignored.
  if (static_cast<std::size_t>(level) < server_messages_.size()) server_messages_[level].feed(data);
}

int ConnectionCore::on_handshake_completed() {
  // GnuTLS completes the handshake even when the server ignored ALPN; QUIC requires it.
  const auto selected = session_->alpn_protocol();
  const auto offered = settings_.tls().alpn_protocols();
  if (!selected || std::find(offered.begin(), offered.end(), *selected) == offered.end()) {
    alpn_refused_ = true;
    // The failure makes ngtcp2_conn_read_pkt return an error. alpn_refused_ then makes fail send
    // the no-application-protocol alert, whatever that error is.
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  return 0;
}

void ConnectionCore::after_input() {
  // The state becomes Established on the first input after which ngtcp2 reports the handshake
  // complete, and this wakes handshake(). A close deferred by close() goes out as soon as
  // confirmed_ is true, instead of the usual flush.
  if (state_ == State::Handshaking && ngtcp2_conn_get_handshake_completed(conn_) != 0) {
    state_ = State::Established;
    wake();
  }
  if (pending_close_ && confirmed_) {
    send_pending_close();
    return;
  }
  flush();
  arm_timer();
}

void ConnectionCore::on_timer() {
  auto self = shared_from_this();
  const ngtcp2_tstamp ts = now();
  // Closing ends at closing_end_. With Leave that deadline is UINT64_MAX, so arm_timer cancels the
  // timer and send_then's completion finishes the core instead.
  switch (state_) {
    case State::Closed:
      return;
    case State::Closing:
      if (ts >= closing_end_) {
        finish();
      } else {
        arm_timer();
      }
      return;
    default:
      break;
  }
  // A deferred close whose deadline passed is sent without waiting any longer for confirmation.
  if (pending_close_ && ts >= pending_close_->deadline) {
    send_pending_close();
    return;
  }
  // ngtcp2 handles its own timeouts here (retransmission, idle, keep-alive); flush then sends
  // whatever they produced.
  if (ts >= ngtcp2_conn_get_expiry(conn_)) {
    if (int rv = ngtcp2_conn_handle_expiry(conn_, ts); rv != 0) {
      fail(rv);
      return;
    }
  }
  flush();
  arm_timer();
}

void ConnectionCore::flush() {
  // Each packet goes out as soon as it is written, until ngtcp2 returns 0. A negative size is an
  // error passed to fail. The send time is then recorded for ngtcp2's pacing.
  if (state_ != State::Handshaking && state_ != State::Established) return;
  const ngtcp2_tstamp ts = now();
  for (;;) {
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info info{};
    const ngtcp2_ssize n =
        ngtcp2_conn_write_pkt(conn_, &ps.path, &info, buffer_.data(), buffer_.size(), ts);
    if (n < 0) {
      fail(static_cast<int>(n));
      return;
    }
    if (n == 0) break;
    send(buffer_.data(), static_cast<std::size_t>(n));
  }
  ngtcp2_conn_update_pkt_tx_time(conn_, ts);
}

void ConnectionCore::arm_timer() {
  // The deadline depends on the state. In Closing it is closing_end_. In a live state it is the
  // earlier of ngtcp2's expiry and a pending close's deadline. UINT64_MAX, or a Closed state,
  // cancels the timer. expires_at cancels the previous wait, whose handler then sees an error and
  // does nothing.
  ngtcp2_tstamp deadline = UINT64_MAX;
  if (state_ == State::Closing) {
    deadline = closing_end_;
  } else if (state_ != State::Closed) {
    deadline = ngtcp2_conn_get_expiry(conn_);
    if (pending_close_) deadline = std::min(deadline, pending_close_->deadline);
  }
  if (deadline == UINT64_MAX) {
    timer_.cancel();
    return;
  }
  timer_.expires_at(asio::steady_timer::time_point(
      std::chrono::nanoseconds(static_cast<std::int64_t>(deadline))));
  timer_.async_wait([self = shared_from_this()](std::error_code ec) {
    if (!ec) self->on_timer();
  });
}

void ConnectionCore::write_close(const ngtcp2_connection_close_error& error, AfterClose after) {
  // The close packet is built once and kept so on_datagram can repeat it. If ngtcp2 writes nothing
  // or fails, there is no closing period and the core finishes at once. With ClosingPeriod the
  // core stays Closing for three PTOs; a 100 ms PTO gives 300 ms.
  pending_close_.reset();
  const ngtcp2_tstamp ts = now();
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info info{};
  const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &info, buffer_.data(),
                                                            buffer_.size(), &error, ts);
  if (n <= 0) {
    finish();
    return;
  }
  close_packet_.assign(buffer_.begin(), buffer_.begin() + n);
  state_ = State::Closing;
  if (after == AfterClose::Leave && endpoint_ != nullptr) {
    // Nothing is kept for a closing period, so the socket may go as soon as the connection has
    // ended: it ends only once the kernel has its close, which must not be dropped for a full
    // send buffer as other packets may.
    closing_end_ = UINT64_MAX;
    endpoint_->send_then(remote_, close_packet_, [self = shared_from_this()] { self->finish(); });
  } else {
    send(close_packet_.data(), close_packet_.size());
    closing_end_ = ts + 3 * ngtcp2_conn_get_pto(conn_);
  }
  wake();
  arm_timer();
}

void ConnectionCore::send_pending_close() {
  // The pending close is moved out before write_close, which resets pending_close_.
  const PendingClose close = std::move(*pending_close_);
  ngtcp2_connection_close_error error;
  ngtcp2_connection_close_error_set_application_error(
      &error, close.code, reinterpret_cast<const std::uint8_t*>(close.reason.data()),
      close.reason.size());
  write_close(error, close.after);
}

void ConnectionCore::fail(int liberr) {
  // set_error keeps the first recorded error, so an earlier cause is never overwritten.
  const auto set_error = [this](ConnectionError::Kind kind, std::string text) {
    if (!error_) error_.emplace(kind, std::move(text));
  };
  switch (liberr) {
    // ngtcp2 is already closing, so there is nothing to add.
    case NGTCP2_ERR_CLOSING:
      return;
    case NGTCP2_ERR_DRAINING:
      // The peer closed: nothing more may be sent, so nothing is kept.
      if (!error_) error_ = peer_close(conn_);
      finish();
      return;
    case NGTCP2_ERR_IDLE_CLOSE:
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
      set_error(ConnectionError::Kind::TimedOut, "timed out");
      finish();
      return;
    case NGTCP2_ERR_RECV_VERSION_NEGOTIATION:
    case NGTCP2_ERR_VERSION_NEGOTIATION_FAILURE:
      set_error(ConnectionError::Kind::VersionMismatch,
                "peer doesn't implement any supported version");
      finish();
      return;
    case NGTCP2_ERR_DROP_CONN:
      set_error(ConnectionError::Kind::TransportError, ngtcp2_strerror(liberr));
      finish();
      return;
    default:
      break;
  }
  // Every remaining error sends a close. An ALPN refusal sends alert 120 whatever liberr is.
  // NGTCP2_ERR_CRYPTO sends GnuTLS's alert, and the detail comes from the first match of: a
  // refused certificate, an oversized server handshake message, a leaf key forbidding signing, or
  // an unreadable leaf. Anything else sends ngtcp2's own error code.
  ngtcp2_connection_close_error error;
  ngtcp2_connection_close_error_default(&error);
  if (alpn_refused_) {
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&error, kNoApplicationProtocol,
                                                                nullptr, 0);
    set_error(ConnectionError::Kind::TransportError,
              fmt::format("the cryptographic handshake failed: error {}: the server selected no "
                          "application protocol ({} was offered)",
                          kNoApplicationProtocol, tls::kAlpnProtocol));
  } else if (liberr == NGTCP2_ERR_CRYPTO) {
    const std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&error, alert, nullptr, 0);
    std::string detail = alert_text(alert);
    if (session_->refusal() != nullptr) {
      detail = fmt::format("error {}: {}", alert,
                           session_->describe(GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR));
    } else if (std::ranges::any_of(server_messages_, &HandshakeMessages::exceeded_limit)) {
      detail = fmt::format("error {}: {}", alert, session_->describe(GNUTLS_E_HANDSHAKE_TOO_LARGE));
    } else if (session_->leaf_forbids_signing()) {
      // ngtcp2's helper keeps GnuTLS's own error to itself and sends only "internal error"; the
      // server's certificate tells which error it was.
      detail = fmt::format("error {}: {}", alert, session_->describe(GNUTLS_E_KEY_USAGE_VIOLATION));
    } else if (auto unreadable = session_->unreadable_leaf()) {
      detail = fmt::format("error {}: {}", alert, *unreadable);
    }
    set_error(ConnectionError::Kind::TransportError,
              "the cryptographic handshake failed: " + detail);
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&error, liberr, nullptr, 0);
    set_error(ConnectionError::Kind::TransportError, ngtcp2_strerror(liberr));
  }
  write_close(error, AfterClose::ClosingPeriod);
}

void ConnectionCore::close(std::uint64_t code, std::string_view reason, AfterClose after) {
  // Repeat calls are ignored once closing has begun or a close is pending. Established but
  // unconfirmed defers the close for up to three PTOs; otherwise it is queued with deadline 0 and
  // sent at once.
  if (state_ == State::Closing || state_ == State::Closed || pending_close_) return;
  auto self = shared_from_this();
  if (!error_) error_.emplace(ConnectionError::Kind::LocallyClosed, "closed");
  // Before the server confirmed the handshake, ngtcp2 would also send the close in a Handshake
  // packet, where an application close loses its code and reason; so wait for HANDSHAKE_DONE.
  if (state_ == State::Established && !confirmed_) {
    pending_close_ =
        PendingClose{code, std::string(reason), now() + 3 * ngtcp2_conn_get_pto(conn_), after};
    arm_timer();
    return;
  }
  pending_close_ = PendingClose{code, std::string(reason), 0, after};
  send_pending_close();
}

// Runs when a Connection handle lets go of its core. A handshake in progress is abandoned without
// sending anything. An established connection is closed with code 0 and no reason. A connection
// already closing, or with a close pending, carries on.
void ConnectionCore::release() {
  auto self = shared_from_this();
  if (state_ == State::Handshaking) {
    if (!error_) error_.emplace(ConnectionError::Kind::LocallyClosed, "closed");
    finish();
  } else if (state_ == State::Established && !pending_close_) {
    close(0, {}, AfterClose::ClosingPeriod);
  }
}

// Called from EndpointCore::stop before the socket is closed, so a deferred close can still go out
// while endpoint_ is set. remove is not called, because stop has already emptied the list.
void ConnectionCore::detach() {
  auto self = shared_from_this();
  if (pending_close_ && endpoint_ != nullptr) send_pending_close();
  if (!error_) error_.emplace(ConnectionError::Kind::LocallyClosed, "endpoint stopping");
  state_ = State::Closed;
  endpoint_ = nullptr;
  timer_.cancel();
  wake();
}

// endpoint_ is swapped to null first, so a second finish removes nothing. remove may drop the
// endpoint's reference to this core, which is why callers hold self.
void ConnectionCore::finish() {
  state_ = State::Closed;
  timer_.cancel();
  wake();
  if (auto* endpoint = std::exchange(endpoint_, nullptr)) endpoint->remove(this);
}

// After finish or detach, endpoint_ is null and sends are dropped.
void ConnectionCore::send(const std::uint8_t* data, std::size_t size) {
  if (endpoint_ != nullptr) endpoint_->send(remote_, data, size);
}

// ---------------------------------------------------------------------------------------------
// EndpointCore

EndpointCore::EndpointCore(asio::ip::udp::socket socket)
    : socket_(std::move(socket)),
      receive_buffer_(kBufferSize),
      idle_signal_(socket_.get_executor(), asio::steady_timer::time_point::max()) {
  std::error_code ec;
  // local_ feeds each connection's path and the address-family check in connect. Non-blocking mode
  // lets send_to return would_block instead of waiting.
  local_ = socket_.local_endpoint(ec);
  socket_.non_blocking(true, ec);
}

std::expected<std::shared_ptr<ConnectionCore>, ConnectError> EndpointCore::connect(
    const connection::ClientSettings& settings, const asio::ip::udp::endpoint& remote,
    std::string_view server_name) {
  if (stopped_)
    return std::unexpected(ConnectError(ConnectError::Kind::EndpointStopping, "endpoint stopping"));
  auto name = tls::ServerName::parse(server_name);
  if (!name) {
    return std::unexpected(ConnectError(ConnectError::Kind::InvalidServerName,
                                        fmt::format("invalid server name: {}", server_name)));
  }
  asio::ip::udp::endpoint target = remote;
  const auto invalid_remote = [&remote] {
    const auto& address = remote.address();
    const std::string text = address.is_v6()
                                 ? fmt::format("[{}]:{}", address.to_string(), remote.port())
                                 : fmt::format("{}:{}", address.to_string(), remote.port());
    return std::unexpected(
        ConnectError(ConnectError::Kind::InvalidRemoteAddress, "invalid remote address: " + text));
  };
  if (remote.port() == 0 || remote.address().is_unspecified()) return invalid_remote();
  if (local_.address().is_v6() && remote.address().is_v4()) {
    target.address(asio::ip::make_address_v6(asio::ip::v4_mapped, remote.address().to_v4()));
  } else if (local_.address().is_v4() && remote.address().is_v6()) {
    const auto v6 = remote.address().to_v6();
    if (!v6.is_v4_mapped()) return invalid_remote();
    target.address(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
  }

  auto connection = std::make_shared<ConnectionCore>(*this, settings, target);
  // A connection joins the list only after start succeeds. receive, which does nothing if a
  // receive is already pending, is started before kick sends the first packets.
  if (auto error = connection->start(*name)) return std::unexpected(std::move(*error));
  connections_.push_back(connection);
  receive();
  connection->kick();
  return connection;
}

void EndpointCore::send(const asio::ip::udp::endpoint& to, const std::uint8_t* data,
                        std::size_t size) {
  // A datagram the kernel refuses now is a lost packet; QUIC's recovery deals with it.
  std::error_code ec;
  socket_.send_to(asio::buffer(data, size), to, 0, ec);
}

void EndpointCore::send_then(const asio::ip::udp::endpoint& to,
                             std::span<const std::uint8_t> datagram, std::function<void()> sent) {
  // Asio tries the send at once and waits for the socket to become writable only when the kernel
  // would block.
  socket_.async_send_to(asio::buffer(datagram.data(), datagram.size()), to,
                        [sent = std::move(sent)](std::error_code, std::size_t) { sent(); });
}

void EndpointCore::remove(ConnectionCore* connection) {
  std::erase_if(connections_, [connection](const auto& c) { return c.get() == connection; });
  if (connections_.empty()) {
    // Cancelling the idle signal wakes wait_idle so it can recheck the count.
    idle_signal_.cancel();
    // No receive may stay pending without a connection, or the runtime would never run dry.
    std::error_code ec;
    if (receiving_) socket_.cancel(ec);
  }
}

void EndpointCore::stop() {
  if (stopped_) return;
  // stopped_ is set first, so connect refuses, receive starts nothing and a late on_receive
  // returns at once. The idle signal is cancelled so waiters wake and see stopped().
  stopped_ = true;
  auto connections = std::move(connections_);
  connections_.clear();
  for (auto& connection : connections)
    connection->detach();
  idle_signal_.cancel();
  std::error_code ec;
  socket_.close(ec);
}

void EndpointCore::receive() {
  // At most one receive is outstanding, and none while the list is empty.
  if (receiving_ || stopped_ || connections_.empty()) return;
  receiving_ = true;
  socket_.async_receive_from(asio::buffer(receive_buffer_), sender_,
                             [self = shared_from_this()](std::error_code ec, std::size_t size) {
                               self->on_receive(ec, size);
                             });
}

void EndpointCore::on_receive(std::error_code ec, std::size_t size) {
  receiving_ = false;
  if (stopped_) return;
  if (!ec) {
    ngtcp2_version_cid ids{};
    // Only the version and connection ids are decoded. A datagram that fails to decode, or matches
    // no connection, is dropped.
    const int rv = ngtcp2_pkt_decode_version_cid(&ids, receive_buffer_.data(), size, kScidLength);
    if (rv == 0 || rv == NGTCP2_ERR_VERSION_NEGOTIATION) {
      const auto owner =
          std::find_if(connections_.begin(), connections_.end(),
                       [&ids](const auto& c) { return c->owns(ids.dcid, ids.dcidlen); });
      if (owner != connections_.end()) {
        auto connection = *owner;  // may leave the list while it reads
        connection->on_datagram(receive_buffer_.data(), size, sender_);
      }
    }
  } else if (ec != asio::error::operation_aborted && ec != asio::error::connection_refused &&
             ec != asio::error::would_block && ec != asio::error::interrupted) {
    // A socket that fails otherwise would fail again at once; the timers end the connections.
    return;
  }
  // An ICMP unreachable surfaces as connection_refused: the timers decide, not the first error.
  receive();
}

}  // namespace velkor::transport::quic::detail
