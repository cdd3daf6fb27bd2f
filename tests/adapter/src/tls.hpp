#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "options.hpp"
#include "record.hpp"

// The adapter's TLS server side, shared by QUIC and TCP: credentials, sessions, and the handshake
// hooks that record what the client offered even when the handshake fails.
namespace adapter {

struct SessionDeleter {
  void operator()(gnutls_session_t session) const { gnutls_deinit(session); }
};
using Session = std::unique_ptr<gnutls_session_int, SessionDeleter>;

class ServerCredentials {
 public:
  static std::expected<ServerCredentials, std::string> load(const std::string& chain_path,
                                                            const std::string& key_path);
  gnutls_certificate_credentials_t get() const { return credentials_.get(); }

 private:
  struct Deleter {
    void operator()(gnutls_certificate_credentials_t c) const {
      gnutls_certificate_free_credentials(c);
    }
  };
  std::unique_ptr<gnutls_certificate_credentials_st, Deleter> credentials_;
};

struct TlsPolicy {
  const ServerCredentials* credentials = nullptr;
  std::vector<std::string> alpn;  // empty: no ALPN negotiation at all
  CertificateRequest client_certificate = CertificateRequest::None;
};

// The session's user pointer. ngtcp2's GnuTLS helper reads that pointer as an
// ngtcp2_crypto_conn_ref, so the reference must stay the first member.
struct SessionContext {
  ngtcp2_crypto_conn_ref conn_ref{};
  ConnectionRecord* record = nullptr;
  const TlsPolicy* policy = nullptr;
};

enum class SessionKind { Quic, Tcp };

// A server session with the policy's credentials, ALPN ids and client-certificate request, the
// recording hooks, and, for QUIC, ngtcp2's callbacks. The context must outlive the session.
std::expected<Session, std::string> make_server_session(const TlsPolicy& policy,
                                                        SessionContext& context, SessionKind kind,
                                                        const std::string& priority);

// Whether GnuTLS takes the priority string, so that a wrong one stops the adapter at start-up
// instead of failing each handshake.
std::expected<void, std::string> check_priority(const std::string& priority);

// The negotiated version and ALPN id of a completed handshake, into the record.
void record_negotiated(gnutls_session_t session, ConnectionRecord& record);

}  // namespace adapter
