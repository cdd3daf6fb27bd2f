/*
 * Checks DER bytes as a possible trust anchor by walking them through GnuTLS in order. It imports
 * the certificate, reads its public-key algorithm and its subject name, imports its public key,
 * and reads its name constraints. The first failing step ends the check with that step's code,
 * turned into GnuTLS's error name by fault. The GnuTLS objects are held in unique_ptrs with the
 * deleters below, so each early return frees whatever has already been initialised.
 */
#include "trust_anchor.hpp"

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <limits>
#include <memory>

namespace velkor_config::tls::trust_anchor {

namespace {

// These deleters let unique_ptr release each GnuTLS object through its matching deinit call.
struct CrtDeleter {
  void operator()(gnutls_x509_crt_int* crt) const { gnutls_x509_crt_deinit(crt); }
};
struct PubkeyDeleter {
  void operator()(gnutls_pubkey_st* key) const { gnutls_pubkey_deinit(key); }
};
struct NameConstraintsDeleter {
  void operator()(gnutls_name_constraints_st* nc) const { gnutls_x509_name_constraints_deinit(nc); }
};

// gnutls_strerror_name can return null for a code it does not know, so a fixed name stands in.
std::unexpected<std::string> fault(int code) {
  const char* name = gnutls_strerror_name(code);
  return std::unexpected(name != nullptr ? std::string(name) : "GNUTLS_E_UNKNOWN_ERROR");
}

}  // namespace

std::expected<void, std::string> check(std::span<const std::uint8_t> der) {
  // gnutls_datum_t holds its size as an unsigned int. A longer span could not be described to the
  // importer, so it is refused as a DER error.
  if (der.size() > std::numeric_limits<unsigned int>::max()) {
    return fault(GNUTLS_E_ASN1_DER_ERROR);
  }

  gnutls_x509_crt_t raw_crt = nullptr;
  if (const int rc = gnutls_x509_crt_init(&raw_crt); rc < 0) return fault(rc);
  const std::unique_ptr<gnutls_x509_crt_int, CrtDeleter> crt(raw_crt);

  // GnuTLS does not write through the datum's pointer when importing.
  const gnutls_datum_t datum{const_cast<unsigned char*>(der.data()),
                             static_cast<unsigned int>(der.size())};
  if (const int rc = gnutls_x509_crt_import(crt.get(), &datum, GNUTLS_X509_FMT_DER); rc < 0) {
    return fault(rc);
  }

  unsigned int bits = 0;
  // A result of zero is not an error code but means the algorithm is unknown. It is therefore
  // mapped to GNUTLS_E_UNKNOWN_PK_ALGORITHM.
  if (const int algorithm = gnutls_x509_crt_get_pk_algorithm(crt.get(), &bits); algorithm <= 0) {
    return fault(algorithm < 0 ? algorithm : GNUTLS_E_UNKNOWN_PK_ALGORITHM);
  }

  gnutls_datum_t subject{nullptr, 0};
  const int dn_rc = gnutls_x509_crt_get_dn3(crt.get(), &subject, 0);
  // Only the success of decoding the subject matters. The text is freed at once, before the return
  // code is looked at.
  gnutls_free(subject.data);
  if (dn_rc < 0) return fault(dn_rc);

  gnutls_pubkey_t raw_key = nullptr;
  if (const int rc = gnutls_pubkey_init(&raw_key); rc < 0) return fault(rc);
  const std::unique_ptr<gnutls_pubkey_st, PubkeyDeleter> key(raw_key);
  if (const int rc = gnutls_pubkey_import_x509(key.get(), crt.get(), 0); rc < 0) return fault(rc);

  gnutls_x509_name_constraints_t raw_nc = nullptr;
  if (const int rc = gnutls_x509_name_constraints_init(&raw_nc); rc < 0) return fault(rc);
  const std::unique_ptr<gnutls_name_constraints_st, NameConstraintsDeleter> nc(raw_nc);
  unsigned int critical = 0;
  const int nc_rc = gnutls_x509_crt_get_name_constraints(crt.get(), nc.get(), 0, &critical);
  // A certificate that has no name-constraints extension reports REQUESTED_DATA_NOT_AVAILABLE, and
  // that is accepted. Any other negative code is a fault.
  if (nc_rc < 0 && nc_rc != GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) return fault(nc_rc);

  return {};
}

}  // namespace velkor_config::tls::trust_anchor
