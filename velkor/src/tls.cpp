#include "velkor/tls.hpp"

#include <gnutls/abstract.h>

#include <mutex>
#include <new>
#include <stdexcept>

#include "support/log.hpp"
#include "support/text.hpp"
#include "tls/priority.hpp"

namespace velkor::tls {

void install_crypto_provider() {
  static std::once_flag installed;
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
  return std::get<Tls>(kind()).error.message();
}

std::string Error::debug() const {
  if (is<NoSystemRoots>()) return "NoSystemRoots";
  const auto& error = std::get<Tls>(kind()).error;
  return fmt::format("Tls(LibraryError {{ code: {}, text: {} }})", error.code,
                     support::text::quoted(error.text));
}

RootStore::RootStore() = default;
RootStore::RootStore(RootStore&& other) noexcept : anchors_(std::move(other.anchors_)) {
  other.anchors_.clear();
}
RootStore& RootStore::operator=(RootStore&& other) noexcept {
  if (this != &other) {
    for (auto* anchor : anchors_)
      gnutls_x509_crt_deinit(anchor);
    anchors_ = std::move(other.anchors_);
    other.anchors_.clear();
  }
  return *this;
}
RootStore::~RootStore() {
  for (auto* anchor : anchors_)
    gnutls_x509_crt_deinit(anchor);
}

std::expected<void, LibraryError> RootStore::add(std::span<const std::uint8_t> der) {
  gnutls_x509_crt_t cert = nullptr;
  if (int rc = gnutls_x509_crt_init(&cert); rc < 0) throw std::bad_alloc();
  const gnutls_datum_t data{const_cast<unsigned char*>(der.data()),
                            static_cast<unsigned>(der.size())};
  int rc = gnutls_x509_crt_import(cert, &data, GNUTLS_X509_FMT_DER);
  if (rc == 0) {
    // An anchor is its subject and public key: both must be readable.
    gnutls_pubkey_t key = nullptr;
    rc = gnutls_pubkey_init(&key);
    if (rc == 0) rc = gnutls_pubkey_import_x509(key, cert, 0);
    if (key != nullptr) gnutls_pubkey_deinit(key);
  }
  if (rc < 0) {
    gnutls_x509_crt_deinit(cert);
    return std::unexpected(LibraryError::from_code(rc));
  }
  anchors_.push_back(cert);
  return {};
}

struct ClientConfig::State {
  gnutls_certificate_credentials_t credentials = nullptr;
  gnutls_priority_t priority = nullptr;
  bool verifies = false;
  std::vector<std::string> alpn{std::string(kAlpnProtocol)};

  State() {
    if (gnutls_certificate_allocate_credentials(&credentials) < 0) throw std::bad_alloc();
    const char* error_at = nullptr;
    if (int rc = gnutls_priority_init(&priority, detail::kTcpPriority, &error_at); rc < 0) {
      gnutls_certificate_free_credentials(credentials);
      throw std::logic_error(std::string("TLS priority string refused at ") +
                             (error_at != nullptr ? error_at : "?"));
    }
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    gnutls_priority_deinit(priority);
    gnutls_certificate_free_credentials(credentials);
  }
};

ClientConfig ClientConfig::verifying(RootStore roots) {
  auto state = std::make_shared<State>();
  gnutls_x509_trust_list_t list = nullptr;
  if (gnutls_x509_trust_list_init(&list, 0) < 0) throw std::bad_alloc();
  // The list owns the anchors from here on, and the credentials own the list.
  const auto count = static_cast<unsigned>(roots.anchors_.size());
  if (count > 0 && gnutls_x509_trust_list_add_cas(list, roots.anchors_.data(), count, 0) < 0) {
    gnutls_x509_trust_list_deinit(list, 1);
    throw std::bad_alloc();
  }
  roots.anchors_.clear();
  gnutls_certificate_set_trust_list(state->credentials, list, 0);
  state->verifies = true;
  return ClientConfig(std::move(state));
}

ClientConfig ClientConfig::accepting_any() {
  return ClientConfig(std::make_shared<State>());
}

bool ClientConfig::verifies_server() const {
  return state_->verifies;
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
  if (ca) {
    for (const auto& der : ca->certs()) {
      if (auto added = roots.add(der); !added) {
        return std::unexpected(Error::Tls{std::move(added.error())});
      }
    }
  } else {
    auto system = system_roots();
    if (!system) return std::unexpected(std::move(system.error()));
    roots = std::move(*system);
  }
  return ClientConfig::verifying(std::move(roots));
}

}  // namespace velkor::tls
