/*
 * Initialises GnuTLS once per process and builds the client configuration that TLS sessions read.
 * That configuration is a shared State holding credentials, a priority cache, the ALPN list and
 * the trust anchors. build_client_config installs the provider, then fills a RootStore from either
 * the configured CA PEM or the system store, and wraps it in a verifying ClientConfig.
 * RootStore::add reads each anchor through GnuTLS and through the DER reader, so later checks can
 * compare its encoded fields. Errors format as a user-facing message and as a structured debug
 * text.
 */
#include "velkor/tls.hpp"

#include <mutex>
#include <new>
#include <stdexcept>

#include "support/log.hpp"
#include "support/text.hpp"
#include "tls/anchor.hpp"
#include "tls/der.hpp"
#include "tls/extensions.hpp"
#include "tls/priority.hpp"
#include "tls/x509.hpp"

namespace velkor::tls {

void install_crypto_provider() {
  static std::once_flag installed;
  // first becomes true only on the call whose lambda actually runs, and every later call logs the
  // reuse. If gnutls_global_init throws, call_once leaves the flag unset, so the next call tries
  // again.
  bool first = false;
  std::call_once(installed, [&first] {
    if (int rc = gnutls_global_init(); rc < 0) {
      throw std::runtime_error(std::string("GnuTLS could not be initialised: ") +
                               gnutls_strerror(rc));
    }
    first = true;
  });
  if (!first) {
    support::log::debug(
        "velkor::tls",
        "the TLS library's cryptographic provider was already installed; reusing the existing one",
        {{"error", "GnuTLS default provider (not installed again)"}});
  }
}

LibraryError LibraryError::from_code(int code) {
  return {code, gnutls_strerror(code)};
}

std::string LibraryError::message() const {
  return "GnuTLS: " + text;
}

std::string Error::message() const {
  if (is<NoSystemRoots>()) {
    return "no usable certificates in the system trust store; to trust a specific CA instead, set "
           "`[transport] ca_pem`, for example with `marlisk provision --address <Quarn host> "
           "--ca-pem-path <file>`";
  }
  // Apart from NoSystemRoots, only the Tls case is read here; std::get throws bad_variant_access
  // for any other case.
  return std::get<Tls>(kind()).error.message();
}

std::string Error::debug() const {
  if (is<NoSystemRoots>()) return "NoSystemRoots";
  const auto& error = std::get<Tls>(kind()).error;
  return fmt::format("Tls(LibraryError {{ code: {}, text: {} }})", error.code,
                     support::text::quoted(error.text));
}

RootStore::RootStore() = default;
RootStore::RootStore(RootStore&&) noexcept = default;
RootStore& RootStore::operator=(RootStore&&) noexcept = default;
RootStore::~RootStore() = default;

std::size_t RootStore::size() const {
  return anchors_.size();
}

bool RootStore::empty() const {
  return anchors_.empty();
}

std::expected<void, LibraryError> RootStore::add(std::span<const std::uint8_t> der) {
  const auto fail = [](int code) { return std::unexpected(LibraryError::from_code(code)); };
  auto certificate = x509::import(der);
  // Import and key failures pass their GnuTLS code through unchanged. anchors_ is only appended to
  // at the end, so a rejected certificate leaves the store as it was.
  if (!certificate) return fail(certificate.error());
  auto key = x509::public_key(certificate->get());
  if (!key) return fail(key.error());
  // The anchor copies the bytes first, and parts is taken from that copy. Its views therefore stay
  // valid after the anchor is moved into anchors_ and the caller's span is gone.
  detail::Anchor anchor{{der.begin(), der.end()}, {}, std::move(*certificate), std::move(*key),
                        {}, {}};
  // Web-PKI verifiers compare an anchor's subject and key algorithm as they are encoded, and
  // read no certificate whose signed part exceeds 64 KiB.
  const auto parts = der::certificate_parts(anchor.der);
  // A certificate that GnuTLS imports but the stricter DER reader refuses is reported as a DER
  // error.
  if (!parts) return fail(GNUTLS_E_ASN1_DER_ERROR);
  anchor.parts = *parts;
  anchor.name_constraints = extensions::read(anchor.certificate.get()).name_constraints;
  anchor.subject_text = x509::subject_text(anchor.certificate.get());
  anchors_.push_back(std::move(anchor));
  return {};
}

struct ClientConfig::State {
  gnutls_certificate_credentials_t credentials = nullptr;
  gnutls_priority_t priority = nullptr;
  bool verifies = false;
  RootStore roots;
  std::vector<std::string> alpn{std::string(kAlpnProtocol)};

  State() {
    // Credentials are allocated before the priority cache. If the priority string is refused, they
    // are freed here, because a destructor never runs for a constructor that throws.
    if (gnutls_certificate_allocate_credentials(&credentials) < 0) throw std::bad_alloc();
    const char* error_at = nullptr;
    if (int rc = gnutls_priority_init(&priority, detail::kTcpPriority, &error_at); rc < 0) {
      gnutls_certificate_free_credentials(credentials);
      throw std::logic_error(std::string("TLS priority string refused at ") +
                             (error_at != nullptr ? error_at : "?"));
    }
  }
  // State owns raw GnuTLS handles, so it cannot be copied; ClientConfig objects share one State
  // through shared_ptr.
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    gnutls_priority_deinit(priority);
    gnutls_certificate_free_credentials(credentials);
  }
};

ClientConfig ClientConfig::verifying(RootStore roots) {
  auto state = std::make_shared<State>();
  // GnuTLS's own verification is never asked for: each session runs verify_server_chain over
  // these anchors instead.
  state->roots = std::move(roots);
  state->verifies = true;
  return ClientConfig(std::move(state));
}

ClientConfig ClientConfig::accepting_any() {
  // This State is left with verifies false and an empty RootStore.
  return ClientConfig(std::make_shared<State>());
}

bool ClientConfig::verifies_server() const {
  return state_->verifies;
}

const RootStore& ClientConfig::roots() const {
  return state_->roots;
}

std::span<const std::string> ClientConfig::alpn_protocols() const {
  return state_->alpn;
}

gnutls_certificate_credentials_t ClientConfig::credentials() const {
  return state_->credentials;
}

gnutls_priority_t ClientConfig::priority() const {
  return state_->priority;
}

std::expected<ClientConfig, Error> build_client_config(
    const std::optional<velkor_config::tls::CaPem>& ca) {
  install_crypto_provider();
  RootStore roots;
  // A configured CA replaces the system store entirely. The first certificate that add rejects
  // aborts the build with that error.
  if (ca) {
    for (const auto& der : ca->certs()) {
      if (auto added = roots.add(der); !added) {
        return std::unexpected(Error::Tls{std::move(added.error())});
      }
    }
  } else {
    auto system = system_roots();
    // The system loader reports an empty result as NoSystemRoots.
    if (!system) return std::unexpected(std::move(system.error()));
    roots = std::move(*system);
  }
  return ClientConfig::verifying(std::move(roots));
}

}  // namespace velkor::tls
