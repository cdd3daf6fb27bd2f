/*
 * Builds the GnuTLS server side that the adapter uses for both QUIC and TCP, and records what each
 * client offered. make_server_session sets up a session from a TlsPolicy and installs
 * observe_handshake. That hook reads the raw ClientHello extensions (ALPN list, SNI) and the
 * client's Certificate message into the ConnectionRecord, which it reaches through the session's
 * SessionContext pointer. When the policy names ALPN ids, the hook also refuses a hello that left
 * ALPN unselected. ServerCredentials::load reads the PEM chain by hand, taking each public key
 * straight from the certificate's DER, and hands chain and key to GnuTLS without importing the
 * leaf. record_negotiated runs after a completed handshake.
 */
#include "tls.hpp"

#include <fmt/format.h>
#include <gnutls/abstract.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace adapter {

namespace {

// TLS extension type codepoints, compared with the type that gnutls_ext_raw_parse passes to
// read_extension.
constexpr unsigned kExtensionServerName = 0;
constexpr unsigned kExtensionAlpn = 16;

// Reads big-endian lengths and byte strings, failing softly on truncated input.
class Reader {
 public:
  explicit Reader(std::span<const unsigned char> data) : data_(data) {}

  // Folds `bytes` octets into one big-endian value: with bytes=2, the octets 01 02 give 258. On
  // short input it returns nullopt and consumes nothing. Callers here read at most 4 octets.
  std::optional<std::size_t> number(std::size_t bytes) {
    if (data_.size() < bytes) return std::nullopt;
    std::size_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i)
      value = (value << 8) | data_[i];
    data_ = data_.subspan(bytes);
    return value;
  }
  // Copies `length` bytes and advances past them. On short input it returns nullopt without
  // advancing.
  std::optional<std::string> bytes(std::size_t length) {
    if (data_.size() < length) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(data_.data()), length);
    data_ = data_.subspan(length);
    return text;
  }
  bool empty() const { return data_.empty(); }
  std::size_t left() const { return data_.size(); }

 private:
  std::span<const unsigned char> data_;
};

// The ALPN body is a 2-byte list length followed by ids, each with a 1-byte length. The list
// length only has to be present; ids are then taken one after another until the extension's bytes
// run out. A truncated id ends the loop and keeps the ids read before it. The record always
// receives the list, even when it is empty.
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

// server_name is a 2-byte list length, then entries of a 1-byte type and a 2-byte-length name. The
// first entry of type 0 becomes record.sni and ends parsing. Entries of other types are skipped,
// and any truncation leaves sni unchanged.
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

// Called by gnutls_ext_raw_parse once per extension, with its type and body. context is the
// ConnectionRecord passed to that call. It returns 0 in every case, so no extension makes parsing
// fail.
int read_extension(void* context, unsigned type, const unsigned char* data, unsigned size) {
  auto& record = *static_cast<ConnectionRecord*>(context);
  const Reader reader(std::span(data, size));
  if (type == kExtensionAlpn) read_alpn(reader, record);
  if (type == kExtensionServerName) read_server_name(reader, record);
  return 0;
}

// Reads only enough of a Certificate message to tell whether its list holds anything. Under TLS
// 1.3 the context bytes are skipped first. A nonzero 3-byte list length is Present. A truncated
// message, or one whose list length is 0, is Empty.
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

// Runs before and after each handshake message. Only incoming messages on sessions that carry a
// SessionContext are examined. The ALPN check returns a GnuTLS error, which aborts the handshake;
// every other path returns 0.
int observe_handshake(gnutls_session_t session, unsigned type, unsigned when, unsigned incoming,
                      const gnutls_datum_t* msg) {
  auto* context = static_cast<SessionContext*>(gnutls_session_get_ptr(session));
  if (!incoming || context == nullptr) return 0;
  ConnectionRecord& record = *context->record;
  if (type == GNUTLS_HANDSHAKE_CLIENT_HELLO && when == GNUTLS_HOOK_PRE) {
    // A second ClientHello (after a HelloRetryRequest) repeats the first one's offers.
    if (!record.client_hello) {
      record.client_hello = true;
      // The ClientHello flag tells GnuTLS that msg is a whole hello, so it skips the fixed fields
      // and walks only the extension block.
      gnutls_ext_raw_parse(&record, read_extension, msg, GNUTLS_EXT_RAW_FLAG_TLS_CLIENT_HELLO);
    }
  } else if (type == GNUTLS_HANDSHAKE_CLIENT_HELLO && when == GNUTLS_HOOK_POST) {
    // GnuTLS lets a handshake without the ALPN extension through even with
    // GNUTLS_ALPN_MANDATORY; the adapter refuses it as a real one would.
    gnutls_datum_t selected{};
    // With an empty policy no ALPN is configured, so the check is skipped. Otherwise a nonzero
    // result means that no id was chosen.
    if (!context->policy->alpn.empty() &&
        gnutls_alpn_get_selected_protocol(session, &selected) != 0) {
      return GNUTLS_E_NO_APPLICATION_PROTOCOL;
    }
  } else if (type == GNUTLS_HANDSHAKE_CERTIFICATE_PKT && when == GNUTLS_HOOK_PRE) {
    // On a server, an incoming Certificate message is the client's reply to the certificate
    // request.
    record.client_certificate = certificate_message_kind(session, *msg);
  }
  return 0;
}

}  // namespace

namespace {

// Frees the buffer that GnuTLS allocated, then the heap datum itself. A datum whose data was set
// to null only loses the wrapper.
struct FileDeleter {
  void operator()(gnutls_datum_t* file) const {
    gnutls_free(file->data);
    delete file;
  }
};
using File = std::unique_ptr<gnutls_datum_t, FileDeleter>;

struct KeyDeleter {
  void operator()(gnutls_privkey_t key) const { gnutls_privkey_deinit(key); }
};
using Key = std::unique_ptr<gnutls_privkey_st, KeyDeleter>;

struct PublicKeyDeleter {
  void operator()(gnutls_pubkey_t key) const { gnutls_pubkey_deinit(key); }
};
using PublicKey = std::unique_ptr<gnutls_pubkey_st, PublicKeyDeleter>;

// On failure the datum is still empty, so the deleter frees nothing but the wrapper before the
// GnuTLS error code is returned.
std::expected<File, int> load_file(const std::string& path) {
  File file(new gnutls_datum_t{});
  if (int rv = gnutls_load_file(path.c_str(), file.get()); rv < 0) return std::unexpected(rv);
  return file;
}

// The next DER element of `data`, split off it: its tag, its contents and its whole encoding.
struct DerElement {
  unsigned tag = 0;
  std::span<const unsigned char> contents;
  std::span<const unsigned char> encoding;
};

// Splits one DER element off the front of data and advances data only on success. The tag is taken
// as a single octet. A first length octet below 0x80 is the length itself. 0x80|n means the next n
// octets, 1 to 4, hold the length: 30 82 01 0a gives a 4-byte header and a length of 266.
std::optional<DerElement> split_element(std::span<const unsigned char>& data) {
  Reader reader(data);
  const auto tag = reader.number(1);
  const auto first = reader.number(1);
  if (!tag || !first) return std::nullopt;
  std::optional<std::size_t> length = *first;
  if ((*first & 0x80) != 0) {
    const std::size_t octets = *first & 0x7f;
    if (octets == 0 || octets > sizeof(std::uint32_t)) return std::nullopt;
    length = reader.number(octets);
  }
  // The header is whatever the reader consumed: 2 octets for the short form, 2 + n for the long
  // form.
  const std::size_t header = data.size() - reader.left();
  // Contents that run past the end of data fail the split instead of yielding a shortened span.
  if (!length || reader.left() < *length) return std::nullopt;
  DerElement element{static_cast<unsigned>(*tag), data.subspan(header, *length),
                     data.first(header + *length)};
  data = data.subspan(header + *length);
  return element;
}

// The subjectPublicKeyInfo of a DER certificate, found by its place in tbsCertificate after the
// optional version and five fields. Nothing else of the certificate is read: a leaf that clients
// must refuse (one that repeats an extension) can be served, and one with thousands of names
// loads at once, where GnuTLS's import collects every name at a cost that grows with the square
// of their number in the sanitised build (seconds for 7,000 names, far more on a busy machine).
std::optional<std::span<const unsigned char>> public_key_info(
    std::span<const unsigned char> certificate) {
  const auto outer = split_element(certificate);
  if (!outer) return std::nullopt;
  auto body = outer->contents;
  // tbsCertificate is the first element inside the outer Certificate SEQUENCE.
  const auto tbs = split_element(body);
  if (!tbs) return std::nullopt;
  auto fields = tbs->contents;
  auto field = split_element(fields);
  // A [0] context tag wraps the version. A certificate without one starts directly with
  // serialNumber, so the first element is kept as the first of the five skipped.
  constexpr unsigned kVersionTag = 0xa0;
  if (field && field->tag == kVersionTag) field = split_element(fields);
  // serialNumber, signature, issuer, validity, subject
  for (int skipped = 0; skipped < 5 && field; ++skipped)
    field = split_element(fields);
  // Returns the field's whole encoding, tag and length included, which gnutls_pubkey_import reads
  // as DER.
  if (!field) return std::nullopt;
  return field->encoding;
}

// The chain as GnuTLS sends it, each certificate as its DER and its public key; deinitialised
// unless the credentials took it over.
class SentChain {
 public:
  SentChain() = default;
  SentChain(const SentChain&) = delete;
  SentChain& operator=(const SentChain&) = delete;
  // gnutls_pcert_deinit frees each entry's public key and DER buffer. After handed_over the list
  // is empty and nothing is freed.
  ~SentChain() {
    for (auto& certificate : list_)
      gnutls_pcert_deinit(&certificate);
  }

  // Decodes one PEM block, builds a public key from the SPKI found in its DER, and appends a pcert
  // holding both. Until push_back, owned and key free what was made on any early return.
  // Afterwards the list owns them, and clearing owned->data leaves only the wrapper datum to be
  // deleted.
  int add(const gnutls_datum_t& pem) {
    gnutls_datum_t der{};
    if (int rv = gnutls_pem_base64_decode2("CERTIFICATE", &pem, &der); rv < 0) return rv;
    File owned(new gnutls_datum_t(der));
    const auto info = public_key_info(std::span(der.data, der.size));
    if (!info) return GNUTLS_E_ASN1_DER_ERROR;
    gnutls_pubkey_t raw = nullptr;
    if (int rv = gnutls_pubkey_init(&raw); rv < 0) return rv;
    PublicKey key(raw);
    const gnutls_datum_t info_der{const_cast<unsigned char*>(info->data()),
                                  static_cast<unsigned>(info->size())};
    if (int rv = gnutls_pubkey_import(raw, &info_der, GNUTLS_X509_FMT_DER); rv < 0) return rv;
    list_.push_back(gnutls_pcert_st{key.release(), der, GNUTLS_CRT_X509});
    owned->data = nullptr;
    return 0;
  }
  gnutls_pcert_st* data() { return list_.data(); }
  int size() const { return static_cast<int>(list_.size()); }
  // Called once gnutls_certificate_set_key owns the pcerts, so that the destructor leaves them
  // alone.
  void handed_over() { list_.clear(); }

 private:
  std::vector<gnutls_pcert_st> list_;
};

// Every PEM certificate of the file, in order.
std::expected<void, int> read_chain(const gnutls_datum_t& file, SentChain& chain) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  const std::string_view text(reinterpret_cast<const char*>(file.data), file.size);
  // Each BEGIN marker starts a search for the next END after it; text between blocks is ignored.
  // The datum passed to add spans from BEGIN through the end of the END marker.
  for (auto begin = text.find(kBegin); begin != std::string_view::npos;
       begin = text.find(kBegin, begin + kBegin.size())) {
    const auto end = text.find(kEnd, begin);
    // A BEGIN without a later END fails the whole file. Certificates added before it are freed
    // with the chain.
    if (end == std::string_view::npos) return std::unexpected(GNUTLS_E_BASE64_DECODING_ERROR);
    const gnutls_datum_t pem{file.data + begin, static_cast<unsigned>(end + kEnd.size() - begin)};
    if (int rv = chain.add(pem); rv < 0) return std::unexpected(rv);
  }
  // A file without any BEGIN marker is reported as having no certificate.
  if (chain.size() == 0) return std::unexpected(GNUTLS_E_NO_CERTIFICATE_FOUND);
  return {};
}

}  // namespace

// Steps run in order: allocate the credentials, read the chain, import the PEM key, then call
// set_key. Each failure message names both paths and the GnuTLS error. On any early return, the
// destructors of sent, key and credentials free what exists so far.
std::expected<ServerCredentials, std::string> ServerCredentials::load(const std::string& chain_path,
                                                                      const std::string& key_path) {
  gnutls_certificate_credentials_t raw = nullptr;
  if (int rv = gnutls_certificate_allocate_credentials(&raw); rv < 0) {
    return std::unexpected(fmt::format("allocate credentials: {}", gnutls_strerror(rv)));
  }
  ServerCredentials credentials;
  // Owned from here on, so every later return frees the allocated credentials.
  credentials.credentials_.reset(raw);
  const auto failed = [&](int rv) {
    return std::unexpected(
        fmt::format("load {} and {}: {}", chain_path, key_path, gnutls_strerror(rv)));
  };
  auto chain_file = load_file(chain_path);
  if (!chain_file) return failed(chain_file.error());
  SentChain sent;
  if (auto read = read_chain(**chain_file, sent); !read) return failed(read.error());
  auto key_file = load_file(key_path);
  if (!key_file) return failed(key_file.error());
  gnutls_privkey_t raw_key = nullptr;
  if (int rv = gnutls_privkey_init(&raw_key); rv < 0) return failed(rv);
  Key key(raw_key);
  if (int rv =
          gnutls_privkey_import_x509_raw(raw_key, key_file->get(), GNUTLS_X509_FMT_PEM, nullptr, 0);
      rv < 0) {
    return failed(rv);
  }
  // An empty list of names rather than none, which would have GnuTLS import the leaf to collect
  // its names for a choice by SNI: with one chain there is nothing to choose. GnuTLS still
  // checks that the key is the leaf's.
  const char* no_names[] = {nullptr};
  if (int rv = gnutls_certificate_set_key(raw, no_names, 0, sent.data(), sent.size(), raw_key);
      rv < 0) {
    return failed(rv);
  }
  // set_key has succeeded, so the credentials now own the pcerts and the key. Releasing them only
  // now keeps them freed if set_key fails.
  sent.handed_over();
  (void)key.release();
  return credentials;
}

// Builds a priority cache only to test the string. A failure reports the string, the error, and
// the rest of the string from where parsing stopped.
std::expected<void, std::string> check_priority(const std::string& priority) {
  struct Deinit {
    void operator()(gnutls_priority_st* cache) const { gnutls_priority_deinit(cache); }
  };
  gnutls_priority_t raw = nullptr;
  const char* error_position = nullptr;
  const int rv = gnutls_priority_init(&raw, priority.c_str(), &error_position);
  // Wrapped before rv is checked, so a cache is freed on both outcomes. A null raw calls no
  // deleter.
  const std::unique_ptr<gnutls_priority_st, Deinit> cache(raw);
  if (rv < 0) {
    return std::unexpected(fmt::format("priority {:?}: {} at {:?}", priority, gnutls_strerror(rv),
                                       error_position ? error_position : ""));
  }
  return {};
}

std::expected<Session, std::string> make_server_session(const TlsPolicy& policy,
                                                        SessionContext& context, SessionKind kind,
                                                        const std::string& priority) {
  gnutls_session_t raw = nullptr;
  // Only TCP sessions are non-blocking. For QUIC, ngtcp2's configure call below sets the session
  // to exchange handshake data through ngtcp2.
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
  // observe_handshake and ngtcp2's helper both read this pointer back, which is why conn_ref leads
  // SessionContext.
  gnutls_session_set_ptr(raw, &context);
  // policy.credentials must be set; it is dereferenced without a check.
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
    // With GNUTLS_ALPN_MANDATORY, GnuTLS fails a hello that shares no id with the list. The hook
    // covers a hello without the extension.
    if (int rv = gnutls_alpn_set_protocols(raw, ids.data(), static_cast<unsigned>(ids.size()),
                                           GNUTLS_ALPN_MANDATORY);
        rv < 0) {
      return std::unexpected(fmt::format("gnutls_alpn_set_protocols: {}", gnutls_strerror(rv)));
    }
  }
  // None leaves the request unset. Any value other than Required maps to GNUTLS_CERT_REQUEST,
  // which lets a client send no certificate.
  if (policy.client_certificate != CertificateRequest::None) {
    gnutls_certificate_server_set_request(
        raw, policy.client_certificate == CertificateRequest::Required ? GNUTLS_CERT_REQUIRE
                                                                       : GNUTLS_CERT_REQUEST);
  }
  // Hooks every message type, both before and after processing. observe_handshake filters by type,
  // timing and direction.
  gnutls_handshake_set_hook_function(raw, GNUTLS_HANDSHAKE_ANY, GNUTLS_HOOK_BOTH,
                                     observe_handshake);
  return session;
}

// Leaves tls_version unchanged when GnuTLS has no name for the version, and alpn_selected
// unchanged when no id was chosen.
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
