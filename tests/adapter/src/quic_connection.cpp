/*
 * Runs one server-side QUIC connection, with ngtcp2 driving the protocol over a GnuTLS session.
 * accept builds it from the client's first packet. It then registers every connection id in the
 * shared map environment.ids, so datagrams can be routed to this object. receive feeds each
 * datagram to ngtcp2, and flush sends whatever ngtcp2 has to write. deadline and on_timer tie the
 * connection to the poll loop's timers. The state moves from Active to Closing when the adapter
 * sends a close, to Draining when the client closed, or to Gone. Whichever way the connection
 * ends, end writes one record for it.
 */
#include "quic_connection.hpp"

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <sys/socket.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace adapter {

namespace {

// 18 bytes stays within QUIC's limit of 20 bytes for a connection id.
constexpr std::size_t kConnectionIdLength = 18;
constexpr std::size_t kMaxPacket = 65536;

// Connection ids, stateless reset tokens and ngtcp2's own random needs all draw from the GnuTLS
// generator.
void fill_random(std::uint8_t* data, std::size_t length) {
  gnutls_rnd(GNUTLS_RND_RANDOM, data, length);
}

void random_callback(std::uint8_t* data, std::size_t length, const ngtcp2_rand_ctx*) {
  fill_random(data, length);
}

void log_printf(void*, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::fputs("test_adapter: ngtcp2: ", stderr);
  std::vfprintf(stderr, format, arguments);
  std::fputc('\n', stderr);
  va_end(arguments);
}

// The id bytes become a std::string map key. The length-based constructor keeps zero bytes that a
// C-string copy would cut off.
std::string id_bytes(const std::uint8_t* data, std::size_t length) {
  return std::string(reinterpret_cast<const char*>(data), length);
}

// A missing reason becomes an empty string.
QuicClose close_of(const ngtcp2_connection_close_error& error) {
  return QuicClose{
      .application = error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION,
      .code = error.error_code,
      .reason = error.reason ? id_bytes(error.reason, error.reasonlen) : std::string(),
  };
}

// These callbacks come from ngtcp2's crypto helper and need no connection state. accept adds the
// three that do.
ngtcp2_callbacks server_callbacks() {
  ngtcp2_callbacks callbacks{};
  callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
  callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
  callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
  callbacks.update_key = ngtcp2_crypto_update_key_cb;
  callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  callbacks.rand = random_callback;
  return callbacks;
}

}  // namespace

QuicConnection::QuicConnection(const QuicEnvironment& environment) : environment_(environment) {}

// An id is erased only while it still maps to this connection. A later connection may have
// registered the same bytes, for example the id a client chose for itself, and its entry must
// survive.
QuicConnection::~QuicConnection() {
  for (const auto& id : ids_) {
    if (auto it = environment_.ids->find(id); it != environment_.ids->end() && it->second == this) {
      environment_.ids->erase(it);
    }
  }
  // The connection refers to the session; it goes first.
  conn_.reset();
}

std::expected<std::unique_ptr<QuicConnection>, std::string> QuicConnection::accept(
    const QuicEnvironment& environment, const ngtcp2_pkt_hd& header, const SocketAddress& remote,
    Clock::time_point now) {
  std::unique_ptr<QuicConnection> connection(new QuicConnection(environment));
  QuicConnection& c = *connection;
  c.record_.transport = "quic";
  c.record_.remote = remote.text();
  c.record_.datagrams = 0;
  // c lives on the heap behind a unique_ptr, so the addresses of context_ and record_ that are
  // handed to the session stay fixed when the pointer is moved.
  c.context_.conn_ref = ngtcp2_crypto_conn_ref{get_conn, &c};
  c.context_.record = &c.record_;
  c.context_.policy = &environment.settings->policy;

  auto session = make_server_session(environment.settings->policy, c.context_, SessionKind::Quic,
                                     environment.settings->priority);
  if (!session) return std::unexpected(session.error());
  c.session_ = std::move(*session);

  // The server's own source connection id is random, at the fixed length.
  ngtcp2_cid scid{};
  scid.datalen = kConnectionIdLength;
  fill_random(scid.data, scid.datalen);

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = nanoseconds(now);
  const auto timeout = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(environment.settings->idle_timeout)
          .count());
  // The idle timeout alone bounds the handshake, as in the probe: it ends a handshake only after
  // a silence, where a limit on the whole handshake, as short as some tests make the idle
  // timeout, would end handshakes that a busy machine merely slowed.
  settings.handshake_timeout = UINT64_MAX;
  if (environment.settings->verbose) settings.log_printf = log_printf;

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.original_dcid = header.dcid;
  // max_idle_timeout is in nanoseconds, so 30 s becomes 30,000,000,000.
  params.max_idle_timeout = timeout;
  // Only a given delay is set. Otherwise ngtcp2's default from transport_params_default stays.
  if (const auto delay = environment.settings->max_ack_delay) {
    params.max_ack_delay = static_cast<ngtcp2_duration>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(*delay).count());
  }

  ngtcp2_callbacks callbacks = server_callbacks();
  callbacks.handshake_completed = on_handshake_completed;
  callbacks.get_new_connection_id = on_new_connection_id;
  callbacks.remove_connection_id = on_remove_connection_id;

  const ngtcp2_path path{
      {const_cast<sockaddr*>(environment.local.get()), environment.local.length},
      {const_cast<sockaddr*>(remote.get()), remote.length},
      nullptr,
  };
  ngtcp2_conn* conn = nullptr;
  // The client's source id becomes the destination of the server's packets. The version is taken
  // from the client's header, and &c is the user_data passed to every callback.
  if (int rv = ngtcp2_conn_server_new(&conn, &header.scid, &scid, &path, header.version, &callbacks,
                                      &settings, &params, nullptr, &c);
      rv != 0) {
    return std::unexpected(fmt::format("ngtcp2_conn_server_new: {}", ngtcp2_strerror(rv)));
  }
  // No id is registered before conn_ is set. If an earlier step fails, the destructor therefore
  // finds no ids and resets a null conn_.
  c.conn_.reset(conn);
  ngtcp2_conn_set_tls_native_handle(conn, c.session_.get());
  // Until the client switches to the adapter's id, its packets carry the id it chose itself.
  c.register_id(header.dcid);
  c.register_id(scid);
  return connection;
}

// Registering the same bytes again overwrites the map entry. ids_ remembers each registered id so
// the destructor and on_remove_connection_id can remove it.
void QuicConnection::register_id(const ngtcp2_cid& id) {
  auto bytes = id_bytes(id.data, id.datalen);
  (*environment_.ids)[bytes] = this;
  ids_.push_back(std::move(bytes));
}

void QuicConnection::receive(std::span<const std::uint8_t> datagram, const SocketAddress& remote,
                             Clock::time_point now) {
  // The count includes datagrams that arrive in Closing, Draining and Gone.
  ++*record_.datagrams;
  if (state_ == State::Closing) {
    // Answer with the close again, less and less often (1st, 2nd, 4th, 8th ... datagram).
    ++datagrams_in_closing_;
    // n & (n - 1) is zero only for powers of two. So the 8th datagram resends (8 & 7 = 0), while
    // the 6th does not (6 & 5 = 4).
    if ((datagrams_in_closing_ & (datagrams_in_closing_ - 1)) == 0) {
      ::sendto(environment_.socket, close_packet_.data(), close_packet_.size(), 0,
               close_remote_.get(), close_remote_.length);
    }
    return;
  }
  // In Draining and Gone, datagrams are dropped without any answer.
  if (state_ != State::Active) return;

  const ngtcp2_path path{
      {const_cast<sockaddr*>(environment_.local.get()), environment_.local.length},
      {const_cast<sockaddr*>(remote.get()), remote.length},
      nullptr,
  };
  ngtcp2_pkt_info info{};
  const int rv = ngtcp2_conn_read_pkt(conn_.get(), &path, &info, datagram.data(), datagram.size(),
                                      nanoseconds(now));
  // A packet that was read may call for ACKs or handshake data, so flush runs right away.
  if (rv == 0) {
    flush(now);
    return;
  }
  ngtcp2_connection_close_error error;
  ngtcp2_connection_close_error_default(&error);
  switch (rv) {
    // The client closed first. Its close is recorded, and the draining period sends nothing.
    case NGTCP2_ERR_DRAINING:
      ngtcp2_conn_get_connection_close_error(conn_.get(), &error);
      record_.close = close_of(error);
      end("client_close");
      enter_period(State::Draining, now);
      return;
    // ngtcp2 asks for the connection to be dropped with no close packet, so it goes straight to
    // Gone.
    case NGTCP2_ERR_DROP_CONN:
      end("dropped");
      state_ = State::Gone;
      return;
    case NGTCP2_ERR_CRYPTO: {
      const std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_.get());
      // An alert with no known name is shown as "?". The same alert is sent back as a transport
      // error.
      const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
      record_.error = fmt::format("TLS handshake failed, alert {} ({})", alert, name ? name : "?");
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&error, alert, nullptr, 0);
      close_with(error, now);
      return;
    }
    default:
      record_.error = fmt::format("ngtcp2_conn_read_pkt: {}", ngtcp2_strerror(rv));
      ngtcp2_connection_close_error_set_transport_error_liberr(&error, rv, nullptr, 0);
      close_with(error, now);
      return;
  }
}

// Each call to ngtcp2_conn_write_pkt yields at most one packet, and the loop runs until it returns
// 0. On an error, close_with takes over and the update after the loop is skipped.
void QuicConnection::flush(Clock::time_point now) {
  std::array<std::uint8_t, kMaxPacket> buffer;
  for (;;) {
    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info{};
    const ngtcp2_ssize n = ngtcp2_conn_write_pkt(conn_.get(), &storage.path, &info, buffer.data(),
                                                 buffer.size(), nanoseconds(now));
    if (n < 0) {
      const int rv = static_cast<int>(n);
      record_.error = fmt::format("ngtcp2_conn_write_pkt: {}", ngtcp2_strerror(rv));
      ngtcp2_connection_close_error error;
      ngtcp2_connection_close_error_default(&error);
      ngtcp2_connection_close_error_set_transport_error_liberr(&error, rv, nullptr, 0);
      close_with(error, now);
      return;
    }
    if (n == 0) break;
    // The packet goes to the remote address that ngtcp2 chose for it in storage.
    send(storage.path, std::span(buffer.data(), static_cast<std::size_t>(n)));
  }
  ngtcp2_conn_update_pkt_tx_time(conn_.get(), nanoseconds(now));
}

void QuicConnection::send(const ngtcp2_path& path, std::span<const std::uint8_t> packet) {
  // A lost datagram is QUIC's business; a full socket buffer counts as a loss.
  ::sendto(environment_.socket, packet.data(), packet.size(), 0, path.remote.addr,
           path.remote.addrlen);
}

void QuicConnection::close_with(const ngtcp2_connection_close_error& error, Clock::time_point now) {
  // The record is written before the close packet is built, so it exists even when no close packet
  // can be written.
  record_.close = close_of(error);
  end("adapter_close");
  std::array<std::uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> buffer;
  ngtcp2_path_storage storage;
  ngtcp2_path_storage_zero(&storage);
  ngtcp2_pkt_info info{};
  const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(
      conn_.get(), &storage.path, &info, buffer.data(), buffer.size(), &error, nanoseconds(now));
  // With nothing to send, there is no closing period, so the connection goes straight to Gone.
  if (n <= 0) {
    state_ = State::Gone;
    return;
  }
  // The packet and its destination are kept so receive can resend them during the closing period.
  close_packet_.assign(buffer.begin(), buffer.begin() + n);
  std::memcpy(&close_remote_.storage, storage.path.remote.addr, storage.path.remote.addrlen);
  close_remote_.length = storage.path.remote.addrlen;
  send(storage.path, close_packet_);
  enter_period(State::Closing, now);
}

void QuicConnection::enter_period(State state, Clock::time_point now) {
  state_ = state;
  // The closing or draining period lasts three probe timeouts. A PTO of 100 ms ends it 300 ms from
  // now.
  period_end_ = now + 3 * std::chrono::nanoseconds(ngtcp2_conn_get_pto(conn_.get()));
}

void QuicConnection::on_timer(Clock::time_point now) {
  // In these states only the period's end matters, and nothing is sent.
  if (state_ == State::Closing || state_ == State::Draining) {
    if (now >= period_end_) state_ = State::Gone;
    return;
  }
  // The time is checked against deadline() so that an early wake-up does not make ngtcp2 handle a
  // timer before it is due.
  if (state_ != State::Active || now < deadline()) return;
  const int rv = ngtcp2_conn_handle_expiry(conn_.get(), nanoseconds(now));
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    // It ends the connection without a word to the client.
    end("idle_timeout");
    state_ = State::Gone;
    return;
  }
  if (rv != 0) {
    record_.error = fmt::format("ngtcp2_conn_handle_expiry: {}", ngtcp2_strerror(rv));
    ngtcp2_connection_close_error error;
    ngtcp2_connection_close_error_default(&error);
    ngtcp2_connection_close_error_set_transport_error_liberr(&error, rv, nullptr, 0);
    close_with(error, now);
    return;
  }
  // An expired timer may have queued retransmissions or ACKs.
  flush(now);
}

Clock::time_point QuicConnection::deadline() const {
  switch (state_) {
    case State::Active: {
      const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_.get());
      // UINT64_MAX means no timer. It becomes time_point::max so that it never shortens the poll
      // wait.
      return expiry == UINT64_MAX ? Clock::time_point::max() : from_nanoseconds(expiry);
    }
    case State::Closing:
    case State::Draining:
      return period_end_;
    case State::Gone:
      break;
  }
  return Clock::time_point::max();
}

void QuicConnection::shutdown() {
  // A connection that already ended keeps its first end. Either way no close packet is sent.
  if (!ended_) end("shutdown");
  state_ = State::Gone;
}

void QuicConnection::end(std::string how) {
  // ended_ makes sure only one record is written per connection, even when shutdown follows a
  // close.
  if (ended_) return;
  ended_ = true;
  record_.end = std::move(how);
  // A failed record write is only reported. The connection carries on.
  if (!environment_.records->write(record_)) {
    fmt::print(stderr, "test_adapter: {}\n", system_error_text("write record"));
  }
  if (environment_.settings->verbose) {
    fmt::print(stderr, "test_adapter: quic: {}\n", to_json(record_));
  }
}

ngtcp2_conn* QuicConnection::get_conn(ngtcp2_crypto_conn_ref* ref) {
  // ref->user_data was set to the connection in accept. This lets the TLS side reach the
  // ngtcp2_conn.
  return static_cast<QuicConnection*>(ref->user_data)->conn_.get();
}

int QuicConnection::on_handshake_completed(ngtcp2_conn*, void* user_data) {
  auto& c = *static_cast<QuicConnection*>(user_data);
  c.record_.handshake_completed = true;
  // Returning 0 tells ngtcp2 to carry on. The negotiated parameters are recorded only once the
  // handshake has completed.
  record_negotiated(c.session_.get(), c.record_);
  if (c.environment_.settings->verbose) {
    fmt::print(stderr, "test_adapter: quic: handshake with {} completed\n", c.record_.remote);
  }
  return 0;
}

int QuicConnection::on_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                                         std::size_t length, void* user_data) {
  auto& c = *static_cast<QuicConnection*>(user_data);
  cid->datalen = length;
  // ngtcp2 asks for a new id of the given length along with its stateless reset token. Registering
  // the id lets datagrams that carry it reach this connection.
  fill_random(cid->data, length);
  fill_random(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  c.register_id(*cid);
  return 0;
}

int QuicConnection::on_remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
  auto& c = *static_cast<QuicConnection*>(user_data);
  const auto bytes = id_bytes(cid->data, cid->datalen);
  // As in the destructor, the map entry is removed only if it still points here. Removing the id
  // from ids_ keeps the destructor from looking for it again.
  if (auto it = c.environment_.ids->find(bytes);
      it != c.environment_.ids->end() && it->second == &c) {
    c.environment_.ids->erase(it);
  }
  std::erase(c.ids_, bytes);
  return 0;
}

}  // namespace adapter
