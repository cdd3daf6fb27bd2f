#include "tls.hpp"

#include <fmt/format.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstdint>
#include <span>

namespace adapter {

namespace {

constexpr unsigned kExtensionServerName = 0;
constexpr unsigned kExtensionAlpn = 16;

// Reads big-endian lengths and byte strings, failing softly on truncated input.
class Reader {
 public:
  explicit Reader(std::span<const unsigned char> data) : data_(data) {}

  std::optional<std::size_t> number(std::size_t bytes) {
    if (data_.size() < bytes) return std::nullopt;
    std::size_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i)
      value = (value << 8) | data_[i];
    data_ = data_.subspan(bytes);
    return value;
  }
  std::optional<std::string> bytes(std::size_t length) {
    if (data_.size() < length) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(data_.data()), length);
    data_ = data_.subspan(length);
    return text;
  }
  bool empty() const { return data_.empty(); }

 private:
  std::span<const unsigned char> data_;
};

void read_alpn(Reader reader, ConnectionRecord& record) {
  std::vector<std::string> ids;
  auto length = reader.number(2);
  while (length && !reader.empty()) {
    auto id_length = reader.number(1);
    if (!id_length) break;
    auto id = reader.bytes(*id_length);
    if (!id) break;
    ids.push_back(std::move(*id));
  }
  record.alpn_offered = std::move(ids);
}

void read_server_name(Reader reader, ConnectionRecord& record) {
  if (!reader.number(2)) return;
  while (!reader.empty()) {
    auto type = reader.number(1);
    auto length = reader.number(2);
    if (!type || !length) return;
    auto name = reader.bytes(*length);
    if (!name) return;
    if (*type == 0) {
      record.sni = std::move(*name);
      return;
    }
  }
}

int read_extension(void* context, unsigned type, const unsigned char* data, unsigned size) {
  auto& record = *static_cast<ConnectionRecord*>(context);
  const Reader reader(std::span(data, size));
  if (type == kExtensionAlpn) read_alpn(reader, record);
  if (type == kExtensionServerName) read_server_name(reader, record);
  return 0;
}

ClientCertificate certificate_message_kind(gnutls_session_t session, const gnutls_datum_t& msg) {
  Reader reader(std::span(msg.data, msg.size));
  if (gnutls_protocol_get_version(session) == GNUTLS_TLS1_3) {
    // TLS 1.3 puts a certificate_request_context before the list.
    auto context_length = reader.number(1);
    if (!context_length || !reader.bytes(*context_length)) return ClientCertificate::Empty;
  }
  auto list_length = reader.number(3);
  return list_length && *list_length > 0 ? ClientCertificate::Present : ClientCertificate::Empty;
}

int observe_handshake(gnutls_session_t session, unsigned type, unsigned when, unsigned incoming,
                      const gnutls_datum_t* msg) {
  auto* context = static_cast<SessionContext*>(gnutls_session_get_ptr(session));
  if (!incoming || context == nullptr) return 0;
  ConnectionRecord& record = *context->record;
  if (type == GNUTLS_HANDSHAKE_CLIENT_HELLO && when == GNUTLS_HOOK_PRE) {
    // A second ClientHello (after a HelloRetryRequest) repeats the first one's offers.
    if (!record.client_hello) {
      record.client_hello = true;
      gnutls_ext_raw_parse(&record, read_extension, msg, GNUTLS_EXT_RAW_FLAG_TLS_CLIENT_HELLO);
    }
  } else if (type == GNUTLS_HANDSHAKE_CLIENT_HELLO && when == GNUTLS_HOOK_POST) {
    // GnuTLS lets a handshake without the ALPN extension through even with
    // GNUTLS_ALPN_MANDATORY; the adapter refuses it as a real one would.
    gnutls_datum_t selected{};
    if (!context->policy->alpn.empty() &&
        gnutls_alpn_get_selected_protocol(session, &selected) != 0) {
      return GNUTLS_E_NO_APPLICATION_PROTOCOL;
    }
  } else if (type == GNUTLS_HANDSHAKE_CERTIFICATE_PKT && when == GNUTLS_HOOK_PRE) {
    record.client_certificate = certificate_message_kind(session, *msg);
  }
  return 0;
}

}  // namespace

std::expected<ServerCredentials, std::string> ServerCredentials::load(const std::string& chain_path,
                                                                      const std::string& key_path) {
  gnutls_certificate_credentials_t raw = nullptr;
  if (int rv = gnutls_certificate_allocate_credentials(&raw); rv < 0) {
    return std::unexpected(fmt::format("allocate credentials: {}", gnutls_strerror(rv)));
  }
  ServerCredentials credentials;
  credentials.credentials_.reset(raw);
  if (int rv = gnutls_certificate_set_x509_key_file2(raw, chain_path.c_str(), key_path.c_str(),
                                                     GNUTLS_X509_FMT_PEM, nullptr, 0);
      rv < 0) {
    return std::unexpected(
        fmt::format("load {} and {}: {}", chain_path, key_path, gnutls_strerror(rv)));
  }
  return credentials;
}

std::expected<Session, std::string> make_server_session(const TlsPolicy& policy,
                                                        SessionContext& context, SessionKind kind,
                                                        const std::string& priority) {
  gnutls_session_t raw = nullptr;
  const unsigned flags = kind == SessionKind::Tcp ? GNUTLS_SERVER | GNUTLS_NONBLOCK : GNUTLS_SERVER;
  if (int rv = gnutls_init(&raw, flags); rv < 0) {
    return std::unexpected(fmt::format("gnutls_init: {}", gnutls_strerror(rv)));
  }
  Session session(raw);
  const char* error_position = nullptr;
  if (int rv = gnutls_priority_set_direct(raw, priority.c_str(), &error_position); rv < 0) {
    return std::unexpected(fmt::format("priority {:?}: {} at {:?}", priority, gnutls_strerror(rv),
                                       error_position ? error_position : ""));
  }
  if (kind == SessionKind::Quic) {
    if (ngtcp2_crypto_gnutls_configure_server_session(raw) != 0) {
      return std::unexpected("ngtcp2_crypto_gnutls_configure_server_session failed");
    }
  }
  gnutls_session_set_ptr(raw, &context);
  if (int rv = gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, policy.credentials->get());
      rv < 0) {
    return std::unexpected(fmt::format("gnutls_credentials_set: {}", gnutls_strerror(rv)));
  }
  if (!policy.alpn.empty()) {
    std::vector<gnutls_datum_t> ids;
    for (const auto& id : policy.alpn) {
      ids.push_back(gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(id.data())),
                                   static_cast<unsigned>(id.size())});
    }
    if (int rv = gnutls_alpn_set_protocols(raw, ids.data(), static_cast<unsigned>(ids.size()),
                                           GNUTLS_ALPN_MANDATORY);
        rv < 0) {
      return std::unexpected(fmt::format("gnutls_alpn_set_protocols: {}", gnutls_strerror(rv)));
    }
  }
  if (policy.client_certificate != CertificateRequest::None) {
    gnutls_certificate_server_set_request(
        raw, policy.client_certificate == CertificateRequest::Required ? GNUTLS_CERT_REQUIRE
                                                                       : GNUTLS_CERT_REQUEST);
  }
  gnutls_handshake_set_hook_function(raw, GNUTLS_HANDSHAKE_ANY, GNUTLS_HOOK_BOTH,
                                     observe_handshake);
  return session;
}

void record_negotiated(gnutls_session_t session, ConnectionRecord& record) {
  if (const char* name = gnutls_protocol_get_name(gnutls_protocol_get_version(session))) {
    record.tls_version = name;
  }
  gnutls_datum_t selected{};
  if (gnutls_alpn_get_selected_protocol(session, &selected) == 0) {
    record.alpn_selected = std::string(reinterpret_cast<const char*>(selected.data), selected.size);
  }
}

}  // namespace adapter
