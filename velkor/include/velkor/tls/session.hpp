#pragma once

#include <gnutls/gnutls.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/os.hpp"
#include "velkor/tls.hpp"
#include "velkor/tls/server_name.hpp"
#include "velkor/tls/verifier.hpp"

// One TLS client connection made from a shared client configuration, over a socket of the
// caller's; the caller drives it with handshake and bye steps.
namespace velkor::tls {

namespace detail {
struct SessionContext;
}

// The largest handshake message accepted from a server (GnuTLS's own default): a certificate
// chain beyond it fails the handshake with a text that names this bound.
inline constexpr std::size_t kMaxHandshakeMessage = 128 * 1024;

class ClientSession {
 public:
  // SNI is sent for a DNS name only. When the configuration verifies, verify_server_chain
  // decides on the server's chain during the handshake, for the name as a DNS name or an IP
  // address; a refusal fails the handshake step with GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR.
  static std::expected<ClientSession, LibraryError> create(const ClientConfig& config,
                                                           const ServerName& name);
  // The same with another priority than the configuration's (QUIC takes TLS 1.3 only).
  static std::expected<ClientSession, LibraryError> create(const ClientConfig& config,
                                                           const ServerName& name,
                                                           gnutls_priority_t priority);

  ClientSession(ClientSession&&) noexcept;
  ClientSession& operator=(ClientSession&&) noexcept;
  ~ClientSession();

  // Reads and writes go to this connected socket, blocking or not; the socket stays the
  // caller's.
  void set_socket(int fd);

  // One handshake step: 0 when complete, GNUTLS_E_AGAIN or GNUTLS_E_INTERRUPTED to call again
  // (gnutls_record_get_direction tells whether to wait for reading or writing), or an error.
  int handshake_step();
  // One step of sending close_notify, without waiting for the peer's; same results.
  int bye_step();
  // True when a read or write of the last step found the socket not ready: on a blocking socket
  // with time-outs, the time-out passed.
  bool last_step_would_block() const;
  // True when the last step that asked to be called again waits to write.
  bool wants_write() const;
  // The bytes read from and written to the socket since it was set.
  std::uint64_t bytes_read() const;
  std::uint64_t bytes_written() const;

  // The certificates the server presented, leaf first, as DER; empty when it presented none.
  std::vector<Der> peer_certificates() const;
  // The application protocol the server selected, if it selected one.
  std::optional<std::string> alpn_protocol() const;

  // A failed step as an I/O error: the operating system's error of a failed read or write (a
  // time-out of a blocking socket among them), an unexpected end of file when the peer closed
  // the connection, otherwise invalid data with the library's text (and the verification result
  // or the alert received).
  support::os::IoError io_error(int code) const;
  // The library's text for a failed step, with the verification result or the alert received.
  std::string describe(int code) const;
  // The library's error when the server's leaf certificate cannot be read, the handshake's
  // failure then; nothing when it presented none or it reads.
  std::optional<std::string> unreadable_leaf() const;
  // Why the verifier refused the server's chain, when it did.
  const ChainRefusal* refusal() const;
  // Whether the server's certificate has a keyUsage that allows neither digitalSignature nor
  // nonRepudiation: GnuTLS then refuses its handshake signature, although web-PKI verifiers do
  // not consult a server certificate's keyUsage, and no setting of GnuTLS's turns that off
  // without loosening other checks.
  bool leaf_forbids_signing() const;

  // What the session's user pointer points to, where QUIC leaves its connection reference.
  detail::SessionContext& context();

  gnutls_session_t native() const;

 private:
  struct State;
  explicit ClientSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velkor::tls
