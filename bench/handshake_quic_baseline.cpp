// The baseline of the QUIC handshake benchmark: ngtcp2 and GnuTLS driven directly from a poll
// loop on a connected UDP socket, doing the same protocol work as the probe's transport (the
// same TLS 1.3 settings, verification of the chain and the name, ALPN "quarnprobe/1", maximum
// idle timeout 60 s, keep-alive 15 s) and nothing else. With --close it closes after the
// handshake is confirmed and stays for the closing period of three probe timeouts; without, it
// sends the close at once after the handshake completed and stops.
#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "options.hpp"

namespace {

// Limits GnuTLS to TLS 1.3 with the listed AEAD ciphers and groups. The TLS 1.3 middlebox
// compatibility mode is disabled because QUIC does not use it.
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:"
    "%DISABLE_TLS13_COMPAT_MODE";

// Gives monotonic nanoseconds, the unit of ngtcp2_tstamp. Every timestamp and expiry passed to
// ngtcp2 comes from this one clock.
ngtcp2_tstamp now() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// Ties the ngtcp2 connection and the GnuTLS session together and frees both on destruction.
// ref.user_data holds this object's address, so a Client must stay in place once ref is set. The
// callbacks set completed and confirmed, and the handshake loop reads them.
struct Client {
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t tls = nullptr;
  ngtcp2_crypto_conn_ref ref{};
  bool completed = false;
  bool confirmed = false;
  ~Client() {
    if (conn != nullptr) ngtcp2_conn_del(conn);
    if (tls != nullptr) gnutls_deinit(tls);
  }
};

void rand_cb(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) {
  gnutls_rnd(GNUTLS_RND_RANDOM, dest, length);
}

// Fills a new connection ID of the requested length and its stateless reset token with random
// bytes.
int new_cid_cb(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length, void*) {
  gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, length);
  cid->datalen = length;
  gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN);
  return 0;
}

int completed_cb(ngtcp2_conn*, void* user) {
  static_cast<Client*>(user)->completed = true;
  return 0;
}

int confirmed_cb(ngtcp2_conn*, void* user) {
  static_cast<Client*>(user)->confirmed = true;
  return 0;
}

// ngtcp2's crypto helpers reach the connection through this: the session pointer is the conn ref,
// and the ref's user_data is the Client.
ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<Client*>(ref->user_data)->conn;
}

// Writes packets with one timestamp until ngtcp2_conn_write_pkt returns 0, meaning nothing is
// pending. A negative return makes the caller treat the handshake as failed. send results are
// ignored, so a lost datagram is left to ngtcp2's own retransmission timers.
bool flush(Client& c, int fd, std::vector<std::uint8_t>& buffer) {
  const ngtcp2_tstamp ts = now();
  for (;;) {
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const auto n = ngtcp2_conn_write_pkt(c.conn, &ps.path, &pi, buffer.data(), buffer.size(), ts);
    if (n < 0) return false;
    if (n == 0) break;
    (void)::send(fd, buffer.data(), static_cast<std::size_t>(n), 0);
  }
  ngtcp2_conn_update_pkt_tx_time(c.conn, ts);
  return true;
}

// Turns an absolute deadline into a poll timeout in milliseconds, rounded up so poll does not wake
// before the deadline, and capped at 1000. For example, 1,500,000 ns left gives (1,500,000 +
// 999,999) / 1,000,000 = 2 ms. A deadline already past gives 0, so poll returns at once.
int wait_ms(ngtcp2_tstamp until) {
  const ngtcp2_tstamp t = now();
  if (until <= t) return 0;
  return static_cast<int>(std::min<ngtcp2_tstamp>((until - t + 999999) / 1000000, 1000));
}

// Performs one connection on its own socket and returns true only when the target handshake state
// was reached without an ngtcp2 error.
bool handshake(const BenchOptions& o, gnutls_certificate_credentials_t credentials) {
  sockaddr_storage remote{};
  socklen_t remote_len = 0;
  int family = AF_INET;
  // The host is tried as IPv4 first; any other text is taken as IPv6.
  if (::inet_pton(AF_INET, o.host.c_str(), &reinterpret_cast<sockaddr_in*>(&remote)->sin_addr)) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&remote);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(o.port));
    remote_len = sizeof(sockaddr_in);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&remote);
    ::inet_pton(AF_INET6, o.host.c_str(), &v6->sin6_addr);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(o.port));
    remote_len = sizeof(sockaddr_in6);
    family = AF_INET6;
  }
  // The socket is connected, so send and recv need no addresses. getsockname supplies the local
  // half of the ngtcp2 path.
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ::connect(fd, reinterpret_cast<sockaddr*>(&remote), remote_len);
  sockaddr_storage local{};
  socklen_t local_len = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len);

  Client c;
  // c lives on this stack frame for the whole call, so the address stored in ref stays valid for
  // as long as ngtcp2 and GnuTLS use it.
  c.ref = {get_conn, &c};
  gnutls_init(&c.tls, GNUTLS_CLIENT);
  gnutls_priority_set_direct(c.tls, kPriority, nullptr);
  ngtcp2_crypto_gnutls_configure_client_session(c.tls);
  gnutls_session_set_ptr(c.tls, &c.ref);
  gnutls_credentials_set(c.tls, GNUTLS_CRD_CERTIFICATE, credentials);
  // The length 12 is the number of characters in "quarnprobe/1"; there is no terminating NUL.
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>("quarnprobe/1")), 12};
  gnutls_alpn_set_protocols(c.tls, &alpn, 1, 0);
  gnutls_server_name_set(c.tls, GNUTLS_NAME_DNS, o.name.data(), o.name.size());
  // Makes GnuTLS verify the chain against the credentials' trust list and the certificate against
  // the name during the handshake.
  gnutls_session_set_verify_cert(c.tls, o.name.c_str(), 0);

  ngtcp2_callbacks cb{};
  cb.client_initial = ngtcp2_crypto_client_initial_cb;
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = rand_cb;
  cb.get_new_connection_id = new_cid_cb;
  cb.handshake_completed = completed_cb;
  cb.handshake_confirmed = confirmed_cb;

  ngtcp2_cid dcid{};
  ngtcp2_cid scid{};
  dcid.datalen = 18;
  scid.datalen = 17;
  gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen);
  gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen);
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now();
  // UINT64_MAX takes away ngtcp2's handshake deadline, leaving the idle timeout below as the only
  // limit.
  settings.handshake_timeout = UINT64_MAX;
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.max_idle_timeout = 60 * NGTCP2_SECONDS;
  ngtcp2_path path{{reinterpret_cast<ngtcp2_sockaddr*>(&local), local_len},
                   {reinterpret_cast<ngtcp2_sockaddr*>(&remote), remote_len},
                   nullptr};
  bool ok = ngtcp2_conn_client_new(&c.conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb,
                                   &settings, &params, nullptr, &c) == 0;
  if (ok) {
    ngtcp2_conn_set_tls_native_handle(c.conn, c.tls);
    ngtcp2_conn_set_keep_alive_timeout(c.conn, 15 * NGTCP2_SECONDS);
  }
  std::vector<std::uint8_t> buffer(64 * 1024);
  // Each round flushes pending packets and stops once the goal is reached: confirmation with
  // --close, completion without it. Otherwise it polls until a datagram arrives or the next ngtcp2
  // timer, drains every readable datagram, and then runs expired timers.
  while (ok) {
    ok = flush(c, fd, buffer);
    if (!ok || (o.close ? c.confirmed : c.completed)) break;
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, wait_ms(ngtcp2_conn_get_expiry(c.conn)));
    for (;;) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      // A connected UDP socket can report ECONNREFUSED from an earlier ICMP error; that datagram
      // is skipped and reading continues.
      if (n < 0 && errno == ECONNREFUSED) continue;
      // EAGAIN, once the non-blocking socket is drained, or any other error ends this reading
      // round.
      if (n < 0) break;
      ngtcp2_pkt_info pi{};
      if (ngtcp2_conn_read_pkt(c.conn, &path, &pi, buffer.data(), static_cast<std::size_t>(n),
                               now()) != 0) {
        ok = false;
        break;
      }
    }
    if (ok && now() >= ngtcp2_conn_get_expiry(c.conn)) {
      ok = ngtcp2_conn_handle_expiry(c.conn, now()) == 0;
    }
  }
  // Reached only on success: an application close with code 0 and the 5-byte reason "bench". The
  // packet stays in buffer so it can be sent again.
  if (ok) {
    ngtcp2_connection_close_error error;
    ngtcp2_connection_close_error_set_application_error(
        &error, 0, reinterpret_cast<const std::uint8_t*>("bench"), 5);
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const auto n = ngtcp2_conn_write_connection_close(c.conn, &ps.path, &pi, buffer.data(),
                                                      buffer.size(), &error, now());
    if (n > 0) (void)::send(fd, buffer.data(), static_cast<std::size_t>(n), 0);
    if (o.close) {
      // The closing period lasts three probe timeouts. Each datagram that arrives during it is
      // answered with the same close packet.
      const ngtcp2_tstamp end = now() + 3 * ngtcp2_conn_get_pto(c.conn);
      std::vector<std::uint8_t> scratch(2048);
      while (now() < end) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, wait_ms(end));
        while (::recv(fd, scratch.data(), scratch.size(), 0) >= 0) {
          if (n > 0) (void)::send(fd, buffer.data(), static_cast<std::size_t>(n), 0);
        }
      }
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = BenchOptions::parse(argc, argv);
  gnutls_certificate_credentials_t credentials = nullptr;
  gnutls_certificate_allocate_credentials(&credentials);
  // gnutls_certificate_set_x509_trust_file returns the number of certificates loaded, so 0 means
  // the file gave none. The credentials are loaded once and shared by every handshake.
  if (gnutls_certificate_set_x509_trust_file(credentials, options.ca.c_str(),
                                             GNUTLS_X509_FMT_PEM) <= 0) {
    std::fputs("cannot read the CA file\n", stderr);
    return 1;
  }
  // Stops at the first failed handshake with exit status 1.
  for (int i = 0; i < options.count; ++i) {
    if (!handshake(options, credentials)) {
      std::fputs("handshake failed\n", stderr);
      return 1;
    }
  }
  gnutls_certificate_free_credentials(credentials);
  return 0;
}
