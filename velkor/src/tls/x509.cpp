/*
 * Wraps GnuTLS certificate handling for the verifier. import parses DER into an owning
 * Certificate, and public_key extracts its key; both return the GnuTLS error code on failure.
 * subject_text and issuer_text render distinguished names, falling back to a placeholder when they
 * cannot be read.
 */
#include "tls/x509.hpp"

#include <new>

namespace velkor::tls::x509 {
gnutls_datum_t datum_of(std::span<const std::uint8_t> bytes) {
  // The datum holds a non-const pointer and an unsigned size, so import bounds the size before
  // calling.
  return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size())};
}

std::expected<Certificate, int> import(std::span<const std::uint8_t> der) {
  gnutls_x509_crt_t raw = nullptr;
  // A failed init is treated as an allocation failure. The handle is owned by Certificate before
  // any early return.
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

namespace {

std::string dn_text(int (*get)(gnutls_x509_crt_t, gnutls_datum_t*, unsigned),
                    gnutls_x509_crt_t certificate, const char* unreadable) {
  gnutls_datum_t dn{};
  // On failure the placeholder is returned instead of a name.
  if (get(certificate, &dn, 0) < 0) return unreadable;
  // The text is copied out before GnuTLS frees its buffer.
  std::string text(reinterpret_cast<const char*>(dn.data), dn.size);
  gnutls_free(dn.data);
  return text;
}

}  // namespace

std::string subject_text(gnutls_x509_crt_t certificate) {
  return dn_text(gnutls_x509_crt_get_dn3, certificate, "(an unreadable subject)");
}

std::string issuer_text(gnutls_x509_crt_t certificate) {
  return dn_text(gnutls_x509_crt_get_issuer_dn3, certificate, "(an unreadable issuer)");
}

}  // namespace velkor::tls::x509
