#include "tls.hpp"

#include <fmt/format.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstdint>
#include <span>
#include <string_view>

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

namespace {

struct FileDeleter {
  void operator()(gnutls_datum_t* file) const {
    gnutls_free(file->data);
    delete file;
  }
};
using File = std::unique_ptr<gnutls_datum_t, FileDeleter>;

struct CertificateDeleter {
  void operator()(gnutls_x509_crt_t certificate) const { gnutls_x509_crt_deinit(certificate); }
};
using Certificate = std::unique_ptr<gnutls_x509_crt_int, CertificateDeleter>;

struct KeyDeleter {
  void operator()(gnutls_x509_privkey_t key) const { gnutls_x509_privkey_deinit(key); }
};
using Key = std::unique_ptr<gnutls_x509_privkey_int, KeyDeleter>;

std::expected<File, int> load_file(const std::string& path) {
  File file(new gnutls_datum_t{});
  if (int rv = gnutls_load_file(path.c_str(), file.get()); rv < 0) return std::unexpected(rv);
  return file;
}

// Every PEM certificate of the file, in order. Imported without GnuTLS's sanity checks, so that
// a leaf that clients must refuse (a repeated extension, for one) can still be served.
std::expected<std::vector<Certificate>, int> lenient_chain(const gnutls_datum_t& file) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  const std::string_view text(reinterpret_cast<const char*>(file.data), file.size);
  std::vector<Certificate> chain;
  for (auto begin = text.find(kBegin); begin != std::string_view::npos;
       begin = text.find(kBegin, begin + kBegin.size())) {
    const auto end = text.find(kEnd, begin);
    if (end == std::string_view::npos) return std::unexpected(GNUTLS_E_BASE64_DECODING_ERROR);
    gnutls_x509_crt_t raw = nullptr;
    if (int rv = gnutls_x509_crt_init(&raw); rv < 0) return std::unexpected(rv);
    Certificate certificate(raw);
    gnutls_x509_crt_set_flags(raw, GNUTLS_X509_CRT_FLAG_IGNORE_SANITY);
    const gnutls_datum_t pem{file.data + begin, static_cast<unsigned>(end + kEnd.size() - begin)};
    if (int rv = gnutls_x509_crt_import(raw, &pem, GNUTLS_X509_FMT_PEM); rv < 0) {
      return std::unexpected(rv);
    }
    chain.push_back(std::move(certificate));
  }
  if (chain.empty()) return std::unexpected(GNUTLS_E_NO_CERTIFICATE_FOUND);
  return chain;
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
  const auto failed = [&](int rv) {
    return std::unexpected(
        fmt::format("load {} and {}: {}", chain_path, key_path, gnutls_strerror(rv)));
  };
  auto chain_file = load_file(chain_path);
  if (!chain_file) return failed(chain_file.error());
  auto chain = lenient_chain(**chain_file);
  if (!chain) return failed(chain.error());
  auto key_file = load_file(key_path);
  if (!key_file) return failed(key_file.error());
  gnutls_x509_privkey_t raw_key = nullptr;
  if (int rv = gnutls_x509_privkey_init(&raw_key); rv < 0) return failed(rv);
  const Key key(raw_key);
  if (int rv =
          gnutls_x509_privkey_import2(raw_key, key_file->get(), GNUTLS_X509_FMT_PEM, nullptr, 0);
      rv < 0) {
    return failed(rv);
  }
  std::vector<gnutls_x509_crt_t> list;
  for (const auto& certificate : *chain)
    list.push_back(certificate.get());
  // Copies the certificates and the key, and checks that the key is the leaf's.
  if (int rv =
          gnutls_certificate_set_x509_key(raw, list.data(), static_cast<int>(list.size()), raw_key);
      rv < 0) {
    return failed(rv);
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
  // Chains of any size are served, so that clients can be tried against the bounds they keep.
  gnutls_handshake_set_max_packet_length(raw, 0);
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
