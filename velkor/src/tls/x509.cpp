#include "tls/x509.hpp"

#include <new>

namespace velkor::tls::x509 {
namespace {

std::vector<std::uint8_t> taken(gnutls_datum_t& datum) {
  std::vector<std::uint8_t> bytes(datum.data, datum.data + datum.size);
  gnutls_free(datum.data);
  return bytes;
}

// A DER SEQUENCE at the start of the bytes: the size of its header and of the whole.
struct Sequence {
  std::size_t header = 0;
  std::size_t size = 0;
};

std::optional<Sequence> sequence_at(std::span<const std::uint8_t> bytes) {
  constexpr std::uint8_t kSequence = 0x30;
  if (bytes.size() < 2 || bytes[0] != kSequence) return std::nullopt;
  std::size_t header = 2;
  std::size_t length = bytes[1];
  if (length & 0x80) {
    const std::size_t octets = length & 0x7f;
    if (octets == 0 || octets > 4 || bytes.size() < 2 + octets) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < octets; ++i)
      length = (length << 8) | bytes[2 + i];
    header += octets;
  }
  if (bytes.size() - header < length) return std::nullopt;
  return Sequence{header, header + length};
}

}  // namespace

gnutls_datum_t datum_of(std::span<const std::uint8_t> bytes) {
  return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size())};
}

std::expected<Certificate, int> import(std::span<const std::uint8_t> der) {
  gnutls_x509_crt_t raw = nullptr;
  if (gnutls_x509_crt_init(&raw) < 0) throw std::bad_alloc();
  Certificate certificate(raw);
  if (der.size() > UINT32_MAX) return std::unexpected(GNUTLS_E_ASN1_DER_ERROR);
  const gnutls_datum_t data = datum_of(der);
  if (const int rc = gnutls_x509_crt_import(raw, &data, GNUTLS_X509_FMT_DER); rc < 0) {
    return std::unexpected(rc);
  }
  return certificate;
}

std::expected<PublicKey, int> public_key(gnutls_x509_crt_t certificate) {
  gnutls_pubkey_t raw = nullptr;
  if (gnutls_pubkey_init(&raw) < 0) throw std::bad_alloc();
  PublicKey key(raw);
  if (const int rc = gnutls_pubkey_import_x509(raw, certificate, 0); rc < 0) {
    return std::unexpected(rc);
  }
  return key;
}

std::expected<std::optional<NameConstraints>, int> name_constraints(gnutls_x509_crt_t certificate) {
  gnutls_x509_name_constraints_t raw = nullptr;
  if (gnutls_x509_name_constraints_init(&raw) < 0) throw std::bad_alloc();
  NameConstraints constraints(raw);
  unsigned critical = 0;
  const int rc = gnutls_x509_crt_get_name_constraints(certificate, raw, 0, &critical);
  if (rc == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) return std::nullopt;
  if (rc < 0) return std::unexpected(rc);
  return constraints;
}

std::string subject_text(gnutls_x509_crt_t certificate) {
  gnutls_datum_t dn{};
  if (gnutls_x509_crt_get_dn3(certificate, &dn, 0) < 0) return "(unreadable subject)";
  const auto bytes = taken(dn);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> raw_subject(gnutls_x509_crt_t certificate) {
  gnutls_datum_t dn{};
  if (gnutls_x509_crt_get_raw_dn(certificate, &dn) < 0) return {};
  return taken(dn);
}

std::vector<std::uint8_t> raw_issuer(gnutls_x509_crt_t certificate) {
  gnutls_datum_t dn{};
  if (gnutls_x509_crt_get_raw_issuer_dn(certificate, &dn) < 0) return {};
  return taken(dn);
}

std::span<const std::uint8_t> signed_part(std::span<const std::uint8_t> der) {
  const auto certificate = sequence_at(der);
  if (!certificate) return {};
  const auto content = der.subspan(certificate->header, certificate->size - certificate->header);
  const auto tbs = sequence_at(content);
  if (!tbs) return {};
  return content.first(tbs->size);
}

}  // namespace velkor::tls::x509
