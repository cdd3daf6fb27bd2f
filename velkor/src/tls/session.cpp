#include "velkor/tls/session.hpp"

#include <fmt/format.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <new>

#include "support/text.hpp"
#include "tls/session_context.hpp"
#include "tls/x509.hpp"

namespace velkor::tls {
namespace {

// What the read and write functions get: the socket, the error of its last failed call and the
// bytes moved so far.
struct Transport {
  int fd = -1;
  int last_errno = 0;
  std::uint64_t read = 0;
  std::uint64_t written = 0;
};

}  // namespace

namespace detail {

// What the verify callback needs: the anchors, the name, and a place for its refusal.
struct Verification {
  ClientConfig config;
  ServerName name;
  std::optional<ChainRefusal> refusal;
};

}  // namespace detail

struct ClientSession::State {
  gnutls_session_t session = nullptr;
  ClientConfig config;  // keeps the credentials and the priority alive
  std::string name;     // GnuTLS keeps a pointer to the name it sends
  detail::SessionContext context;
  std::optional<detail::Verification> verification;
  Transport transport;

  explicit State(ClientConfig c) : config(std::move(c)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (session != nullptr) gnutls_deinit(session);
  }
};

namespace {

ssize_t pull(gnutls_transport_ptr_t context, void* data, std::size_t size) {
  auto* transport = static_cast<Transport*>(context);
  ssize_t n;
  do {
    n = ::recv(transport->fd, data, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) transport->last_errno = errno;
  if (n > 0) transport->read += static_cast<std::uint64_t>(n);
  return n;
}

ssize_t push(gnutls_transport_ptr_t context, const void* data, std::size_t size) {
  auto* transport = static_cast<Transport*>(context);
  ssize_t n;
  do {
    n = ::send(transport->fd, data, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) transport->last_errno = errno;
  if (n > 0) transport->written += static_cast<std::uint64_t>(n);
  return n;
}

int last_errno(gnutls_transport_ptr_t context) {
  return static_cast<Transport*>(context)->last_errno;
}

// Runs in the handshake once the server's certificates have arrived (in TLS 1.3 after its
// CertificateVerify). Anything but 0 fails the handshake step with that code.
int verify_presented_chain(gnutls_session_t session) noexcept {
  auto* context = static_cast<detail::SessionContext*>(gnutls_session_get_ptr(session));
  auto& verification = *context->verification;
  unsigned count = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
  std::vector<Der> chain;
  for (unsigned i = 0; certs != nullptr && i < count; ++i) {
    chain.emplace_back(certs[i].data, certs[i].data + certs[i].size);
  }
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto verified = verify_server_chain(chain, verification.config.roots(), verification.name, now);
  if (verified) return 0;
  verification.refusal = std::move(verified.error());
  return GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR;
}

// The server's own certificate; GNUTLS_E_NO_CERTIFICATE_FOUND when it presented none.
std::expected<x509::Certificate, int> leaf_of(gnutls_session_t session) {
  unsigned count = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
  if (certs == nullptr || count == 0) return std::unexpected(GNUTLS_E_NO_CERTIFICATE_FOUND);
  return x509::import({certs[0].data, certs[0].size});
}

std::string without_final_period(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

ClientSession::ClientSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
ClientSession::ClientSession(ClientSession&&) noexcept = default;
ClientSession& ClientSession::operator=(ClientSession&&) noexcept = default;
ClientSession::~ClientSession() = default;

std::expected<ClientSession, LibraryError> ClientSession::create(const ClientConfig& config,
                                                                 const ServerName& name) {
  return create(config, name, config.priority());
}

std::expected<ClientSession, LibraryError> ClientSession::create(const ClientConfig& config,
                                                                 const ServerName& name,
                                                                 gnutls_priority_t priority) {
  auto state = std::make_unique<State>(config);
  state->name = name.text();
  // A fully qualified name is the same name: SNI carries it without the final dot, and the
  // certificate's names, which have none, are matched against it that way.
  if (!name.is_ip() && state->name.ends_with('.')) state->name.pop_back();
  const auto fail = [](int rc) { return std::unexpected(LibraryError::from_code(rc)); };
  if (int rc = gnutls_init(&state->session, GNUTLS_CLIENT); rc < 0) return fail(rc);
  gnutls_session_t s = state->session;
  gnutls_session_set_ptr(s, &state->context);
  if (int rc = gnutls_priority_set(s, priority); rc < 0) return fail(rc);
  // Stated rather than left to the default, so that the certificate fetch and the connection
  // test, on either transport, accept exactly the same chains.
  gnutls_handshake_set_max_packet_length(s, kMaxHandshakeMessage);
  // Without credentials GnuTLS cannot answer a certificate request at all; empty ones make it
  // send an empty certificate list.
  if (int rc = gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, config.credentials()); rc < 0) {
    return fail(rc);
  }
  const auto protocols = config.alpn_protocols();
  std::vector<gnutls_datum_t> alpn;
  for (const auto& protocol : protocols) {
    alpn.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(protocol.data())),
                    static_cast<unsigned>(protocol.size())});
  }
  if (int rc = gnutls_alpn_set_protocols(s, alpn.data(), static_cast<unsigned>(alpn.size()), 0);
      rc < 0) {
    return fail(rc);
  }
  // GnuTLS would send an address as SNI too, which TLS forbids.
  if (!name.is_ip()) {
    if (int rc = gnutls_server_name_set(s, GNUTLS_NAME_DNS, state->name.data(), state->name.size());
        rc < 0) {
      return fail(rc);
    }
  }
  if (config.verifies_server()) {
    // GnuTLS's own verification is left off: its rules differ from the web PKI's both ways.
    state->verification.emplace(detail::Verification{config, name, std::nullopt});
    state->context.verification = &*state->verification;
    gnutls_session_set_verify_function(s, verify_presented_chain);
  }
  return ClientSession(std::move(state));
}

void ClientSession::set_socket(int fd) {
  state_->transport = {fd, 0, 0, 0};
  gnutls_transport_set_ptr(state_->session, &state_->transport);
  gnutls_transport_set_pull_function(state_->session, pull);
  gnutls_transport_set_push_function(state_->session, push);
  gnutls_transport_set_errno_function(state_->session, last_errno);
}

int ClientSession::handshake_step() {
  state_->transport.last_errno = 0;
  return gnutls_handshake(state_->session);
}

int ClientSession::bye_step() {
  state_->transport.last_errno = 0;
  return gnutls_bye(state_->session, GNUTLS_SHUT_WR);
}

bool ClientSession::last_step_would_block() const {
  const int error = state_->transport.last_errno;
  return error == EAGAIN || error == EWOULDBLOCK;
}

std::uint64_t ClientSession::bytes_read() const {
  return state_->transport.read;
}

std::uint64_t ClientSession::bytes_written() const {
  return state_->transport.written;
}

bool ClientSession::wants_write() const {
  return gnutls_record_get_direction(state_->session) == 1;
}

std::vector<Der> ClientSession::peer_certificates() const {
  unsigned count = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(state_->session, &count);
  std::vector<Der> chain;
  for (unsigned i = 0; certs != nullptr && i < count; ++i) {
    chain.emplace_back(certs[i].data, certs[i].data + certs[i].size);
  }
  return chain;
}

std::optional<std::string> ClientSession::alpn_protocol() const {
  gnutls_datum_t selected{};
  if (gnutls_alpn_get_selected_protocol(state_->session, &selected) < 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(selected.data), selected.size);
}

std::string ClientSession::describe(int code) const {
  std::string text = gnutls_strerror(code);
  // GnuTLS verifies nothing itself: this code comes only from a refusal of the verifier.
  if (const ChainRefusal* refused = refusal();
      refused != nullptr && code == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
    text = without_final_period(std::move(text)) + ": " + refused->message();
  } else if (code == GNUTLS_E_KEY_USAGE_VIOLATION) {
    text = without_final_period(std::move(text)) +
           ": the adapter's certificate lacks digitalSignature in its keyUsage, which GnuTLS, "
           "the library of this test, requires of a certificate that signs the handshake (the "
           "probe itself does not)";
  } else if (code == GNUTLS_E_HANDSHAKE_TOO_LARGE) {
    text = fmt::format("{}: the limit is {} bytes per handshake message",
                       without_final_period(std::move(text)), kMaxHandshakeMessage);
  } else if (code == GNUTLS_E_FATAL_ALERT_RECEIVED || code == GNUTLS_E_WARNING_ALERT_RECEIVED) {
    if (const char* alert = gnutls_alert_get_name(gnutls_alert_get(state_->session))) {
      text = without_final_period(std::move(text)) + ": " + alert;
    }
  }
  return text;
}

std::optional<std::string> ClientSession::unreadable_leaf() const {
  const auto certificate = leaf_of(state_->session);
  if (certificate || certificate.error() == GNUTLS_E_NO_CERTIFICATE_FOUND) return std::nullopt;
  return gnutls_strerror(certificate.error());
}

bool ClientSession::leaf_forbids_signing() const {
  const auto certificate = leaf_of(state_->session);
  unsigned usage = 0;
  // GnuTLS's own test: a keyUsage that names some use, but neither of these two.
  return certificate && gnutls_x509_crt_get_key_usage(certificate->get(), &usage, nullptr) >= 0 &&
         usage != 0 && (usage & (GNUTLS_KEY_DIGITAL_SIGNATURE | GNUTLS_KEY_NON_REPUDIATION)) == 0;
}

const ChainRefusal* ClientSession::refusal() const {
  if (!state_->verification || !state_->verification->refusal) return nullptr;
  return &*state_->verification->refusal;
}

detail::SessionContext& ClientSession::context() {
  return state_->context;
}

support::os::IoError ClientSession::io_error(int code) const {
  using support::os::ErrorKind;
  using support::os::IoError;
  // "Again" with a socket error recorded in this step: on a blocking socket, a read or write ran
  // into the socket's time-out (without one, GnuTLS only waits for the next record).
  if ((code == GNUTLS_E_PULL_ERROR || code == GNUTLS_E_PUSH_ERROR || code == GNUTLS_E_AGAIN) &&
      state_->transport.last_errno != 0) {
    return IoError::from_errno(state_->transport.last_errno);
  }
  if (code == GNUTLS_E_PREMATURE_TERMINATION) {
    return IoError::custom(ErrorKind::UnexpectedEof, describe(code));
  }
  return IoError::custom(ErrorKind::InvalidData, describe(code));
}

gnutls_session_t ClientSession::native() const {
  return state_->session;
}

}  // namespace velkor::tls
