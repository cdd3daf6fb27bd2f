#pragma once

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Owners of GnuTLS's X.509 objects and the readers the verifier and the root store share.
namespace velkor::tls::x509 {

struct CertificateDeleter {
  void operator()(gnutls_x509_crt_int* certificate) const { gnutls_x509_crt_deinit(certificate); }
};
using Certificate = std::unique_ptr<gnutls_x509_crt_int, CertificateDeleter>;

struct PublicKeyDeleter {
  void operator()(gnutls_pubkey_st* key) const { gnutls_pubkey_deinit(key); }
};
using PublicKey = std::unique_ptr<gnutls_pubkey_st, PublicKeyDeleter>;

struct NameConstraintsDeleter {
  void operator()(gnutls_name_constraints_st* nc) const { gnutls_x509_name_constraints_deinit(nc); }
};
using NameConstraints = std::unique_ptr<gnutls_name_constraints_st, NameConstraintsDeleter>;

// GnuTLS does not write through the datum's pointer when it only reads.
gnutls_datum_t datum_of(std::span<const std::uint8_t> bytes);

// The certificate of the DER bytes, or GnuTLS's error code.
std::expected<Certificate, int> import(std::span<const std::uint8_t> der);
std::expected<PublicKey, int> public_key(gnutls_x509_crt_t certificate);
// The certificate's name constraints, nothing when it has none, or GnuTLS's error code.
std::expected<std::optional<NameConstraints>, int> name_constraints(gnutls_x509_crt_t certificate);

// The subject as RFC 4514 text, and the subject and issuer as their DER bytes, which is how
// an issuer is matched to what it issued.
std::string subject_text(gnutls_x509_crt_t certificate);
std::vector<std::uint8_t> raw_subject(gnutls_x509_crt_t certificate);
std::vector<std::uint8_t> raw_issuer(gnutls_x509_crt_t certificate);

// The signed part of a certificate's DER (its tbsCertificate), empty when the bytes are not a
// certificate's outer structure.
std::span<const std::uint8_t> signed_part(std::span<const std::uint8_t> der);

}  // namespace velkor::tls::x509
