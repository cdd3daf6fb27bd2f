#include "tls/signature.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "tls/x509.hpp"

namespace velkor::tls::signature {
namespace {

struct KeyFacts {
  int algorithm = GNUTLS_PK_UNKNOWN;
  unsigned bits = 0;
  gnutls_ecc_curve_t curve = GNUTLS_ECC_CURVE_INVALID;
};

KeyFacts facts_of(gnutls_pubkey_t key) {
  KeyFacts facts;
  facts.algorithm = gnutls_pubkey_get_pk_algorithm(key, &facts.bits);
  if (facts.algorithm == GNUTLS_PK_ECDSA) {
    gnutls_pubkey_export_ecc_raw2(key, &facts.curve, nullptr, nullptr, 0);
  }
  return facts;
}

bool accepted_ecdsa_curve(gnutls_ecc_curve_t curve) {
  return curve == GNUTLS_ECC_CURVE_SECP256R1 || curve == GNUTLS_ECC_CURVE_SECP384R1;
}

// Whether the algorithm is one the key may sign certificates with.
bool algorithm_accepted(const KeyFacts& key, gnutls_sign_algorithm_t algorithm) {
  switch (key.algorithm) {
    case GNUTLS_PK_RSA:
      return algorithm == GNUTLS_SIGN_RSA_SHA256 || algorithm == GNUTLS_SIGN_RSA_SHA384 ||
             algorithm == GNUTLS_SIGN_RSA_SHA512 || algorithm == GNUTLS_SIGN_RSA_PSS_SHA256 ||
             algorithm == GNUTLS_SIGN_RSA_PSS_SHA384 || algorithm == GNUTLS_SIGN_RSA_PSS_SHA512;
    case GNUTLS_PK_ECDSA:
      return algorithm == GNUTLS_SIGN_ECDSA_SHA256 || algorithm == GNUTLS_SIGN_ECDSA_SHA384;
    case GNUTLS_PK_EDDSA_ED25519:
      return algorithm == GNUTLS_SIGN_EDDSA_ED25519;
    default:
      return false;
  }
}

std::vector<std::uint8_t> signature_of(gnutls_x509_crt_t certificate) {
  std::vector<std::uint8_t> bytes(1024);
  for (;;) {
    std::size_t size = bytes.size();
    const int rc =
        gnutls_x509_crt_get_signature(certificate, reinterpret_cast<char*>(bytes.data()), &size);
    if (rc == GNUTLS_E_SHORT_MEMORY_BUFFER && size > bytes.size()) {
      bytes.resize(size);
      continue;
    }
    if (rc < 0) return {};
    bytes.resize(size);
    return bytes;
  }
}

}  // namespace

std::string describe_key(gnutls_pubkey_t key) {
  const KeyFacts facts = facts_of(key);
  switch (facts.algorithm) {
    case GNUTLS_PK_RSA:
      return fmt::format("RSA {} bits", facts.bits);
    case GNUTLS_PK_ECDSA: {
      const char* curve = gnutls_ecc_curve_get_name(facts.curve);
      return fmt::format("ECDSA {}", curve != nullptr ? curve : "on an unknown curve");
    }
    case GNUTLS_PK_EDDSA_ED25519:
      return "Ed25519";
    default: {
      const char* name = gnutls_pk_get_name(static_cast<gnutls_pk_algorithm_t>(facts.algorithm));
      if (name == nullptr) return "a key of an unknown algorithm";
      return facts.bits > 0 ? fmt::format("{} {} bits", name, facts.bits) : name;
    }
  }
}

bool key_accepted(gnutls_pubkey_t key) {
  const KeyFacts facts = facts_of(key);
  switch (facts.algorithm) {
    case GNUTLS_PK_RSA:
      return facts.bits >= 2048 && facts.bits <= 8192;
    case GNUTLS_PK_ECDSA:
      return accepted_ecdsa_curve(facts.curve);
    case GNUTLS_PK_EDDSA_ED25519:
      return true;
    default:
      return false;
  }
}

Outcome verify(gnutls_pubkey_t issuer_key, gnutls_x509_crt_t certificate,
               std::span<const std::uint8_t> der) {
  const int algorithm = gnutls_x509_crt_get_signature_algorithm(certificate);
  if (algorithm < 0 ||
      !algorithm_accepted(facts_of(issuer_key), static_cast<gnutls_sign_algorithm_t>(algorithm))) {
    return Outcome::UnacceptedAlgorithm;
  }
  const auto signed_part = x509::signed_part(der);
  const auto signature = signature_of(certificate);
  if (signed_part.empty() || signature.empty()) return Outcome::BadSignature;
  const gnutls_datum_t data = x509::datum_of(signed_part);
  const gnutls_datum_t value = x509::datum_of(signature);
  const int rc = gnutls_pubkey_verify_data2(
      issuer_key, static_cast<gnutls_sign_algorithm_t>(algorithm), 0, &data, &value);
  return rc >= 0 ? Outcome::Verified : Outcome::BadSignature;
}

std::string algorithm_name(gnutls_x509_crt_t certificate) {
  const int algorithm = gnutls_x509_crt_get_signature_algorithm(certificate);
  if (algorithm > 0) {
    if (const char* name = gnutls_sign_get_name(static_cast<gnutls_sign_algorithm_t>(algorithm))) {
      return name;
    }
  }
  std::array<char, 128> oid{};
  std::size_t size = oid.size();
  if (gnutls_x509_crt_get_signature_oid(certificate, oid.data(), &size) == 0) {
    return fmt::format("the algorithm of OID {}", oid.data());
  }
  return "an unknown algorithm";
}

}  // namespace velkor::tls::signature
