// The facts read from a chain that a peer presented, unverified. The input is a server name, a
// line feed, then the chain: each certificate as a two-byte big-endian length and that many
// bytes (the last may be cut short). Whatever the bytes, the pinned CA is the chain's last
// certificate: the thumbprint is its SHA-256 and the PEM text holds exactly its bytes. The name
// check agrees with GnuTLS's verification of the leaf for that name, and the CA flag with the
// anchor's one basicConstraints extension, each read here through other GnuTLS calls.

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509-ext.h>
#include <gnutls/x509.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "property.hpp"
#include "velkor_provisioning/platform/fetch_ca.hpp"

namespace {

namespace fetch_ca = velkor_provisioning::platform::fetch_ca;

std::vector<velkor::tls::Der> chain_of(std::span<const std::uint8_t> bytes) {
  std::vector<velkor::tls::Der> chain;
  while (bytes.size() >= 2) {
    const std::size_t length = std::min<std::size_t>(bytes[0] * 256u + bytes[1], bytes.size() - 2);
    chain.emplace_back(bytes.begin() + 2, bytes.begin() + 2 + static_cast<std::ptrdiff_t>(length));
    bytes = bytes.subspan(2 + length);
  }
  return chain;
}

std::string sha256_text(const velkor::tls::Der& der) {
  std::array<std::uint8_t, 32> digest{};
  fuzz::require(gnutls_hash_fast(GNUTLS_DIG_SHA256, der.data(), der.size(), digest.data()) == 0,
                "SHA-256 is available");
  return fmt::format("{:02X}", fmt::join(digest, ":"));
}

// The bytes inside the one CERTIFICATE block of a PEM text, or nothing when it has none.
std::vector<std::uint8_t> pem_bytes(const std::string& pem) {
  const gnutls_datum_t text{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                            static_cast<unsigned>(pem.size())};
  gnutls_datum_t der{};
  if (gnutls_pem_base64_decode2("CERTIFICATE", &text, &der) < 0) return {};
  std::vector<std::uint8_t> bytes(der.data, der.data + der.size);
  gnutls_free(der.data);
  return bytes;
}

struct CertificateDeleter {
  void operator()(gnutls_x509_crt_int* certificate) const { gnutls_x509_crt_deinit(certificate); }
};
using Certificate = std::unique_ptr<gnutls_x509_crt_int, CertificateDeleter>;

// The certificate, or GnuTLS's error when it cannot read it.
std::expected<Certificate, int> read(const velkor::tls::Der& der, unsigned flags = 0) {
  gnutls_x509_crt_t raw = nullptr;
  fuzz::require(gnutls_x509_crt_init(&raw) == 0, "a certificate can be allocated");
  Certificate certificate(raw);
  gnutls_x509_crt_set_flags(raw, flags);
  const gnutls_datum_t data{const_cast<unsigned char*>(der.data()),
                            static_cast<unsigned>(der.size())};
  if (const int rc = gnutls_x509_crt_import(raw, &data, GNUTLS_X509_FMT_DER); rc < 0) {
    return std::unexpected(rc);
  }
  return certificate;
}

// The raw value of the certificate's one extension with the OID; nothing when it has none or
// more than one.
std::optional<std::vector<std::uint8_t>> only_extension(gnutls_x509_crt_t certificate,
                                                        const char* oid) {
  gnutls_datum_t value{};
  unsigned critical = 0;
  if (gnutls_x509_crt_get_extension_by_oid2(certificate, oid, 1, &value, &critical) == 0) {
    gnutls_free(value.data);
    return std::nullopt;
  }
  if (gnutls_x509_crt_get_extension_by_oid2(certificate, oid, 0, &value, &critical) < 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(value.data, value.data + value.size);
  gnutls_free(value.data);
  return bytes;
}

gnutls_datum_t datum_of(std::vector<std::uint8_t>& bytes) {
  return {bytes.data(), static_cast<unsigned>(bytes.size())};
}

// Whether the subjectAltName names a DNS name at all: the web-PKI check reads names from there
// only, never from the subject's common name as GnuTLS falls back to.
bool names_a_dns_name(gnutls_x509_crt_t leaf) {
  auto value = only_extension(leaf, "2.5.29.17");
  if (!value) return false;
  gnutls_subject_alt_names_t names = nullptr;
  fuzz::require(gnutls_subject_alt_names_init(&names) == 0, "a name list can be allocated");
  const gnutls_datum_t raw = datum_of(*value);
  bool found = false;
  if (gnutls_x509_ext_import_subject_alt_names(&raw, names, 0) == 0) {
    unsigned type = 0;
    gnutls_datum_t name{};
    gnutls_datum_t other{};
    for (unsigned i = 0;
         !found && gnutls_subject_alt_names_get(names, i, &type, &name, &other) == 0; ++i) {
      found = type == GNUTLS_SAN_DNSNAME;
    }
  }
  gnutls_subject_alt_names_deinit(names);
  return found;
}

// What a client verifying the leaf for the name decides about the name alone, the chain aside;
// an absolute DNS name stands for the relative one.
bool valid_for(const velkor::tls::Der& leaf_der, const velkor::tls::ServerName& name) {
  const auto leaf = read(leaf_der);
  if (!leaf) return false;
  std::string host = name.text();
  std::array<std::uint8_t, 16> address{};
  gnutls_typed_vdata_st data{};
  if (name.is_ip()) {
    std::ranges::copy(name.ip_bytes(), address.begin());
    data = {GNUTLS_DT_IP_ADDRESS, address.data(), static_cast<unsigned>(name.ip_bytes().size())};
  } else {
    if (!names_a_dns_name(leaf->get())) return false;
    if (host.ends_with('.')) host.pop_back();
    data = {GNUTLS_DT_DNS_HOSTNAME, reinterpret_cast<unsigned char*>(host.data()), 0};
  }
  gnutls_x509_trust_list_t anchors = nullptr;
  fuzz::require(gnutls_x509_trust_list_init(&anchors, 0) == 0, "a trust list can be allocated");
  gnutls_x509_crt_t chain[] = {leaf->get()};
  unsigned status = 0;
  const int rc =
      gnutls_x509_trust_list_verify_crt2(anchors, chain, 1, &data, 1, 0, &status, nullptr);
  gnutls_x509_trust_list_deinit(anchors, 0);
  fuzz::require(rc == 0, "GnuTLS verifies a certificate it has read");
  return (status & GNUTLS_CERT_UNEXPECTED_OWNER) == 0;
}

// The cA flag of the anchor's one basicConstraints extension; a repeat of another extension does
// not hide it.
bool is_ca(const velkor::tls::Der& anchor_der) {
  auto anchor = read(anchor_der);
  if (!anchor && anchor.error() == GNUTLS_E_X509_DUPLICATE_EXTENSION) {
    anchor = read(anchor_der, GNUTLS_X509_CRT_FLAG_IGNORE_SANITY);
  }
  if (!anchor) return false;
  auto value = only_extension(anchor->get(), "2.5.29.19");
  if (!value) return false;
  const gnutls_datum_t raw = datum_of(*value);
  unsigned ca = 0;
  int path_length = 0;
  return gnutls_x509_ext_import_basic_constraints(&raw, &ca, &path_length) == 0 && ca != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto feed = input.find('\n');
  const std::string_view name_text = input.substr(0, feed);
  const auto chain = feed == std::string_view::npos
                         ? std::vector<velkor::tls::Der>()
                         : chain_of(std::span(data, size).subspan(feed + 1));
  auto name = velkor::tls::ServerName::parse(name_text);
  if (!name) name = velkor::tls::ServerName::parse("adapter.example");

  const auto fetched = fetch_ca::inspect(chain, *name);
  if (chain.empty()) {
    fuzz::require(
        !fetched && std::holds_alternative<fetch_ca::Error::NoCertificate>(fetched.error().kind()),
        "an empty chain is the one error");
    return 0;
  }
  fuzz::require(fetched.has_value(), "a chain with a certificate is inspected");
  fuzz::require(fetched->thumbprint.size() == 95, "a thumbprint is 95 characters");
  fuzz::require(fetched->thumbprint == sha256_text(chain.back()),
                "the thumbprint is the upper-case SHA-256 of the last certificate");
  fuzz::require(pem_bytes(fetched->pem) == chain.back(),
                "the PEM text holds the last certificate's bytes");
  fuzz::require(fetched->name_valid == valid_for(chain.front(), *name),
                "the leaf is valid for the name as a verifying client decides");
  fuzz::require(fetched->anchor_is_ca == is_ca(chain.back()),
                "the anchor is a CA as its basicConstraints say");
  return 0;
}
