#pragma once

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

// Owners of GnuTLS's X.509 objects and what the verifier and the root store read with them.
namespace velkor::tls::x509 {

struct CertificateDeleter {
  void operator()(gnutls_x509_crt_int* certificate) const { gnutls_x509_crt_deinit(certificate); }
};
using Certificate = std::unique_ptr<gnutls_x509_crt_int, CertificateDeleter>;

struct PublicKeyDeleter {
  void operator()(gnutls_pubkey_st* key) const { gnutls_pubkey_deinit(key); }
};
using PublicKey = std::unique_ptr<gnutls_pubkey_st, PublicKeyDeleter>;

// GnuTLS does not write through the datum's pointer when it only reads.
gnutls_datum_t datum_of(std::span<const std::uint8_t> bytes);

// The certificate of the DER bytes, or GnuTLS's error code.
std::expected<Certificate, int> import(std::span<const std::uint8_t> der);
std::expected<PublicKey, int> public_key(gnutls_x509_crt_t certificate);
// The subject and the issuer as RFC 4514 text, for messages.
std::string subject_text(gnutls_x509_crt_t certificate);
std::string issuer_text(gnutls_x509_crt_t certificate);

}  // namespace velkor::tls::x509
