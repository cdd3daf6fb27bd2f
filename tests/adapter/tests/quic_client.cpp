// A minimal QUIC client for the adapter's own tests: one handshake with ngtcp2 and GnuTLS, then
// an application close with a chosen code and reason (or none at all). Prints one JSON line:
// {"handshake":bool,"alpn":text|null,"peer_certificates":N,"peer_close":{...}|null,"error":text|null}

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sys/socket.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net.hpp"
#include "poll_set.hpp"
#include "test_support/hang_guard.hpp"

namespace {

using namespace adapter;

struct Arguments {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::optional<std::string> sni;
  // The default offer. --alpn replaces the whole list.
  std::vector<std::string> alpn = {"quarnprobe/1"};
  std::uint64_t close_code = 0;
  std::string close_reason;
  // When false, run returns after the handshake without sending CONNECTION_CLOSE.
  bool close = true;
  // Its idle timeout, and how long it waits for the handshake and the close.
  double timeout_seconds = std::chrono::duration<double>(test_support::kHangGuard).count();
};

// Owns one run's ngtcp2 connection, GnuTLS session and credentials, freed in the reverse of their
// creation order. confirmed is set by handshake_confirmed and ends run's handshake loop.
struct Client {
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t tls = nullptr;
  gnutls_certificate_credentials_t credentials = nullptr;
  // Its user_data points back at this Client, so get_conn can find conn. The session's pointer is
  // set to this ref.
  ngtcp2_crypto_conn_ref ref{};
  bool confirmed = false;

  ~Client() {
    if (conn) ngtcp2_conn_del(conn);
    if (tls) gnutls_deinit(tls);
    if (credentials) gnutls_certificate_free_credentials(credentials);
  }
};

std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out + '"';
}

// ngtcp2's randomness source, filled from GnuTLS's generator.
void random_bytes(std::uint8_t* data, std::size_t length, const ngtcp2_rand_ctx*) {
  gnutls_rnd(GNUTLS_RND_RANDOM, data, length);
}

// Supplies a random connection ID of the requested length and a random stateless reset token.
int new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length,
                      void*) {
  cid->datalen = length;
  gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, length);
  gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN);
  return 0;
}

// user_data is the Client passed to ngtcp2_conn_client_new.
int handshake_confirmed(ngtcp2_conn*, void* user_data) {
  static_cast<Client*>(user_data)->confirmed = true;
  return 0;
}

// ngtcp2's GnuTLS helper finds the connection from the session pointer through this function.
ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<Client*>(ref->user_data)->conn;
}

// Reads name/value pairs from argv[1] on. An unknown name, a trailing name without a value (argc
// even) or a port of 0 gives nullopt, which main turns into the usage text. std::stoul, stoull and
// stod throw on text that is not a number.
std::optional<Arguments> parse(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--host") {
      arguments.host = value;
    } else if (name == "--port") {
      arguments.port = static_cast<std::uint16_t>(std::stoul(value));
    } else if (name == "--sni") {
      arguments.sni = value;
    } else if (name == "--alpn") {
      arguments.alpn.clear();
      std::size_t start = 0;
      // Splits on commas and keeps empty pieces: "a,,b" gives a, an empty id and b, and "a," ends
      // with an empty id. An empty value leaves the list empty, so no ALPN is offered.
      while (start <= value.size() && !value.empty()) {
        const auto comma = value.find(',', start);
        arguments.alpn.push_back(value.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (name == "--close-code") {
      arguments.close_code = std::stoull(value);
    } else if (name == "--close-reason") {
      arguments.close_reason = value;
    } else if (name == "--close") {
      arguments.close = value == "yes";
    } else if (name == "--timeout") {
      arguments.timeout_seconds = std::stod(value);
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || arguments.port == 0) return std::nullopt;
  return arguments;
}

// peer_reason keeps a copy of the close reason's bytes, because the close error only points at
// them.
struct Outcome {
  bool handshake = false;
  std::optional<std::string> alpn;
  unsigned peer_certificates = 0;
  std::optional<ngtcp2_connection_close_error> peer_close;
  std::string peer_reason;
  std::optional<std::string> error;
};

Outcome failed(std::string error) {
  Outcome outcome;
  outcome.error = std::move(error);
  return outcome;
}

// peer_close becomes an object with the close kind (application or transport), its code and its
// reason, or null. alpn and error print as null when unset.
void print(const Outcome& outcome) {
  std::string close = "null";
  if (outcome.peer_close) {
    close =
        fmt::format(R"({{"kind":"{}","code":{},"reason":{}}})",
                    outcome.peer_close->type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION
                        ? "application"
                        : "transport",
                    outcome.peer_close->error_code, json_text(outcome.peer_reason));
  }
  fmt::print(R"({{"handshake":{},"alpn":{},"peer_certificates":{},"peer_close":{},"error":{}}})"
             "\n",
             outcome.handshake, outcome.alpn ? json_text(*outcome.alpn) : "null",
             outcome.peer_certificates, close, outcome.error ? json_text(*outcome.error) : "null");
}

// Connects a UDP socket, builds the GnuTLS client session and the ngtcp2 connection, then loops
// writing and reading packets. The loop ends on handshake confirmation, the deadline, a close by
// the server or an ngtcp2 error. After the handshake it records ALPN and the peer certificate
// count and may send one CONNECTION_CLOSE.
Outcome run(const Arguments& arguments) {
  Outcome outcome;
  auto remote = parse_address(arguments.host, arguments.port);
  if (!remote) return failed(remote.error());
  // connect fixes the peer, so send and recv need no address and the local address can be read
  // back for the path.
  UniqueFd fd(::socket(remote->storage.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.get(), remote->get(), remote->length) != 0) {
    return failed(system_error_text("connect"));
  }
  auto local = local_address(fd.get());
  if (!local) return failed(local.error());

  Client client;
  client.ref = ngtcp2_crypto_conn_ref{get_conn, &client};
  // The credentials hold no trust anchors, and nothing here verifies the server's chain; it is
  // only counted after the handshake.
  gnutls_certificate_allocate_credentials(&client.credentials);
  gnutls_init(&client.tls, GNUTLS_CLIENT);
  // TLS 1.3 only, with the ciphers and groups that QUIC can use. Compatibility mode is off because
  // QUIC carries no change_cipher_spec messages.
  gnutls_priority_set_direct(
      client.tls,
      "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
      "+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:"
      "+GROUP-SECP521R1:%DISABLE_TLS13_COMPAT_MODE",
      nullptr);
  ngtcp2_crypto_gnutls_configure_client_session(client.tls);
  // ngtcp2's GnuTLS helper reads the session pointer as a conn_ref, hence &client.ref rather than
  // &client.
  gnutls_session_set_ptr(client.tls, &client.ref);
  gnutls_credentials_set(client.tls, GNUTLS_CRD_CERTIFICATE, client.credentials);
  std::vector<gnutls_datum_t> ids;
  for (const auto& id : arguments.alpn) {
    ids.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(id.data())),
                   static_cast<unsigned>(id.size())});
  }
  if (!ids.empty()) {
    // No MANDATORY flag here, so the client never fails the handshake itself over ALPN.
    gnutls_alpn_set_protocols(client.tls, ids.data(), static_cast<unsigned>(ids.size()), 0);
  }
  if (arguments.sni) {
    gnutls_server_name_set(client.tls, GNUTLS_NAME_DNS, arguments.sni->data(),
                           arguments.sni->size());
  }

  // ngtcp2_crypto's callbacks do packet protection and the handshake through GnuTLS. The last
  // three entries are this client's own.
  ngtcp2_callbacks callbacks{};
  callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
  callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
  callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
  callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
  callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
  callbacks.update_key = ngtcp2_crypto_update_key_cb;
  callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  callbacks.rand = random_bytes;
  callbacks.get_new_connection_id = new_connection_id;
  callbacks.handshake_confirmed = handshake_confirmed;

  ngtcp2_cid dcid{}, scid{};
  dcid.datalen = 18;
  scid.datalen = 17;
  // Random IDs. Keys for the Initial packets derive from the destination ID until the server
  // supplies its own.
  gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen);
  gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen);
  const ngtcp2_path path{{local->get(), local->length}, {remote->get(), remote->length}, nullptr};
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = nanoseconds(Clock::now());
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  // Seconds become nanoseconds: 2.5 gives 2,500,000,000.
  params.max_idle_timeout = static_cast<std::uint64_t>(arguments.timeout_seconds * 1e9);
  if (ngtcp2_conn_client_new(&client.conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks,
                             &settings, &params, nullptr, &client) != 0) {
    return failed("ngtcp2_conn_client_new failed");
  }
  ngtcp2_conn_set_tls_native_handle(client.conn, client.tls);

  // One overall deadline, the same length as the idle timeout.
  const auto give_up = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(arguments.timeout_seconds));
  std::array<std::uint8_t, 65536> buffer;
  // Writes packets until ngtcp2 returns 0, sending each as one datagram. A negative result is a
  // fatal ngtcp2 error, stored in the outcome.
  const auto flush = [&]() -> bool {
    for (;;) {
      ngtcp2_path_storage storage;
      ngtcp2_path_storage_zero(&storage);
      ngtcp2_pkt_info info{};
      const auto n = ngtcp2_conn_write_pkt(client.conn, &storage.path, &info, buffer.data(),
                                           buffer.size(), nanoseconds(Clock::now()));
      if (n < 0) {
        outcome.error = fmt::format("write: {}", ngtcp2_strerror(static_cast<int>(n)));
        return false;
      }
      if (n == 0) break;
      ::send(fd.get(), buffer.data(), static_cast<std::size_t>(n), 0);
    }
    // Records when packets were last sent, for ngtcp2's pacing.
    ngtcp2_conn_update_pkt_tx_time(client.conn, nanoseconds(Clock::now()));
    return true;
  };

  while (!client.confirmed) {
    if (!flush()) return outcome;
    if (client.confirmed) break;
    PollSet set;
    const auto slot = set.watch(fd.get(), POLLIN);
    const auto expiry = ngtcp2_conn_get_expiry(client.conn);
    // UINT64_MAX means no timer is pending. Otherwise poll wakes at the earlier of ngtcp2's timer
    // and the deadline.
    if (expiry != UINT64_MAX) set.wake_by(from_nanoseconds(expiry));
    set.wake_by(give_up);
    set.wait();
    if (Clock::now() >= give_up) {
      outcome.error = "timed out";
      return outcome;
    }
    if (set.ready(slot) & POLLIN) {
      for (;;) {
        // Drains every queued datagram. Any recv failure, including the empty non-blocking queue,
        // ends the loop.
        const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
        if (n < 0) break;
        ngtcp2_pkt_info info{};
        const int rv = ngtcp2_conn_read_pkt(client.conn, &path, &info, buffer.data(),
                                            static_cast<std::size_t>(n), nanoseconds(Clock::now()));
        // NGTCP2_ERR_DRAINING means the server sent CONNECTION_CLOSE. Its kind, code and reason
        // are kept for the output.
        if (rv == NGTCP2_ERR_DRAINING) {
          ngtcp2_connection_close_error error;
          ngtcp2_conn_get_connection_close_error(client.conn, &error);
          outcome.peer_close = error;
          outcome.peer_reason.assign(reinterpret_cast<const char*>(error.reason), error.reasonlen);
          outcome.error = "closed by the server";
          return outcome;
        }
        if (rv != 0) {
          outcome.error = fmt::format("read: {}", ngtcp2_strerror(rv));
          return outcome;
        }
      }
    }
    // Runs ngtcp2's timers once they are due. The next flush sends whatever they queued.
    if (Clock::now() >= from_nanoseconds(ngtcp2_conn_get_expiry(client.conn))) {
      if (int rv = ngtcp2_conn_handle_expiry(client.conn, nanoseconds(Clock::now())); rv != 0) {
        outcome.error = fmt::format("expiry: {}", ngtcp2_strerror(rv));
        return outcome;
      }
    }
  }
  outcome.handshake = true;
  gnutls_datum_t selected{};
  if (gnutls_alpn_get_selected_protocol(client.tls, &selected) == 0) {
    outcome.alpn = std::string(reinterpret_cast<const char*>(selected.data), selected.size);
  }
  // Counts the certificates the server sent; the count stays 0 if GnuTLS has none.
  gnutls_certificate_get_peers(client.tls, &outcome.peer_certificates);
  if (!arguments.close) return outcome;

  ngtcp2_connection_close_error error;
  ngtcp2_connection_close_error_default(&error);
  ngtcp2_connection_close_error_set_application_error(
      &error, arguments.close_code,
      reinterpret_cast<const std::uint8_t*>(arguments.close_reason.data()),
      arguments.close_reason.size());
  ngtcp2_path_storage storage;
  ngtcp2_path_storage_zero(&storage);
  ngtcp2_pkt_info info{};
  // The close is written into at most NGTCP2_MAX_UDP_PAYLOAD_SIZE bytes and sent once, with no
  // wait for a reply.
  const auto n = ngtcp2_conn_write_connection_close(client.conn, &storage.path, &info,
                                                    buffer.data(), NGTCP2_MAX_UDP_PAYLOAD_SIZE,
                                                    &error, nanoseconds(Clock::now()));
  if (n > 0) ::send(fd.get(), buffer.data(), static_cast<std::size_t>(n), 0);
  return outcome;
}

}  // namespace

// Exits with 2 on bad arguments, 0 when the handshake completed, and 1 otherwise. Once the
// arguments parse, the JSON line is always printed.
int main(int argc, char** argv) {
  const auto arguments = parse(argc, argv);
  if (!arguments) {
    fmt::print(stderr,
               "usage: quic_client --port N [--host ADDRESS] [--sni NAME] [--alpn LIST] "
               "[--close-code N] [--close-reason TEXT] [--close yes|no] [--timeout SECONDS]\n");
    return 2;
  }
  const Outcome outcome = run(*arguments);
  print(outcome);
  return outcome.handshake ? 0 : 1;
}
