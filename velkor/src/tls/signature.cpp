/*
 * Decides which certificate keys and signature algorithms the probe accepts, and checks a
 * certificate's signature with its issuer's key. Algorithms are recognized by comparing the
 * certificate's AlgorithmIdentifier contents byte for byte with a fixed table, so only exact
 * standard encodings count; each entry ties an encoding to a GnuTLS signature algorithm and the
 * key kind it needs. verify looks the algorithm up, checks it against the issuer key's kind,
 * insists on DER for ECDSA, then has GnuTLS check the signature. describe_key and algorithm_name
 * build message text, marking accepted algorithms found in another encoding as non-standard.
 */
#include "tls/signature.hpp"

#include <fmt/format.h>
#include <gnutls/crypto.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tls/x509.hpp"

namespace velkor::tls::signature {
namespace {

using Encoding = std::vector<std::uint8_t>;

// A signature algorithm's kind must equal the issuer key's kind in verify.
enum class KeyKind { Rsa, Ecdsa, Ed25519 };

// The contents of the AlgorithmIdentifiers of the accepted keys and signatures, byte for byte.
const Encoding kRsaKey = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7,
                          0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};
const Encoding kP256Key = {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
                           0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
const Encoding kP384Key = {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02,
                           0x01, 0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x22};
// These contents serve both as the key identifier in kind_of and as the signature algorithm in the
// accepted table.
const Encoding kEd25519 = {0x06, 0x03, 0x2b, 0x65, 0x70};

// sha256WithRSAEncryption and its siblings, with their NULL parameters: the last byte of the OID
// 1.2.840.113549.1.1.n.
Encoding rsa_pkcs1(std::uint8_t n) {
  return {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, n, 0x05, 0x00};
}

// ecdsa-with-SHA256 and -SHA384, without parameters: 1.2.840.10045.4.3.n.
Encoding ecdsa(std::uint8_t n) {
  return {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, n};
}

// RSASSA-PSS with the hash (2.16.840.1.101.3.4.2.n) for both the message and MGF1, and a salt
// as long as the hash.
Encoding rsa_pss(std::uint8_t n, std::uint8_t salt) {
  // This hash identifier is inserted twice below: once as the message hash and once as the
  // parameter of MGF1.
  const Encoding hash = {0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                         0x65, 0x03, 0x04, 0x02, n,    0x05, 0x00};
  Encoding e = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d,
                0x01, 0x01, 0x0a, 0x30, 0x34, 0xa0, 0x0f};
  e.insert(e.end(), hash.begin(), hash.end());
  const Encoding mgf1 = {0xa1, 0x1c, 0x30, 0x1a, 0x06, 0x09, 0x2a, 0x86,
                         0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x08};
  e.insert(e.end(), mgf1.begin(), mgf1.end());
  e.insert(e.end(), hash.begin(), hash.end());
  // The salt length closes the parameters; any other salt makes the encoding differ, so it matches
  // no table entry.
  e.insert(e.end(), {0xa2, 0x03, 0x02, 0x01, salt});
  return e;
}

// One accepted signature algorithm: its exact encoding, the GnuTLS algorithm used to verify with
// it, and the key kind it requires.
struct Accepted {
  Encoding encoding;
  gnutls_sign_algorithm_t algorithm;
  KeyKind key;
};

const std::vector<Accepted>& accepted_algorithms() {
  // A function-local static, so the table is built once, on first use.
  static const std::vector<Accepted> accepted = {
      {rsa_pkcs1(0x0b), GNUTLS_SIGN_RSA_SHA256, KeyKind::Rsa},
      {rsa_pkcs1(0x0c), GNUTLS_SIGN_RSA_SHA384, KeyKind::Rsa},
      {rsa_pkcs1(0x0d), GNUTLS_SIGN_RSA_SHA512, KeyKind::Rsa},
      {rsa_pss(0x01, 32), GNUTLS_SIGN_RSA_PSS_RSAE_SHA256, KeyKind::Rsa},
      {rsa_pss(0x02, 48), GNUTLS_SIGN_RSA_PSS_RSAE_SHA384, KeyKind::Rsa},
      {rsa_pss(0x03, 64), GNUTLS_SIGN_RSA_PSS_RSAE_SHA512, KeyKind::Rsa},
      {ecdsa(0x02), GNUTLS_SIGN_ECDSA_SHA256, KeyKind::Ecdsa},
      {ecdsa(0x03), GNUTLS_SIGN_ECDSA_SHA384, KeyKind::Ecdsa},
      {kEd25519, GNUTLS_SIGN_EDDSA_ED25519, KeyKind::Ed25519},
  };
  return accepted;
}

// Only exact matches count, so an RSA key identifier without its NULL parameters, or an EC key on
// any curve other than these two, gives no kind.
std::optional<KeyKind> kind_of(der::Bytes algorithm) {
  if (der::equal(algorithm, kRsaKey)) return KeyKind::Rsa;
  if (der::equal(algorithm, kP256Key) || der::equal(algorithm, kP384Key)) return KeyKind::Ecdsa;
  if (der::equal(algorithm, kEd25519)) return KeyKind::Ed25519;
  return std::nullopt;
}

// The RSA public exponent as a number, when it fits in 64 bits.
std::optional<std::uint64_t> rsa_exponent(gnutls_pubkey_t key) {
  gnutls_datum_t modulus{};
  gnutls_datum_t exponent{};
  // NO_LZ drops a leading zero byte, so an exponent of 65537 comes back as 3 bytes.
  if (gnutls_pubkey_export_rsa_raw2(key, &modulus, &exponent, GNUTLS_EXPORT_FLAG_NO_LZ) < 0) {
    return std::nullopt;
  }
  std::optional<std::uint64_t> value;
  // Longer exponents leave the value empty, which exponent_accepted refuses; shorter ones are read
  // big-endian: bytes 01 00 01 give 1, then 256, then 65537.
  if (exponent.size <= 8) {
    value = 0;
    for (unsigned i = 0; i < exponent.size; ++i)
      *value = (*value << 8) | exponent.data[i];
  }
  // Both exported buffers are freed on every path after a successful export, whatever the
  // exponent's size.
  gnutls_free(modulus.data);
  gnutls_free(exponent.data);
  return value;
}

// Odd, and from 3 to 2^33-1, as web-PKI verifiers take RSA public exponents.
bool exponent_accepted(gnutls_pubkey_t key) {
  const auto exponent = rsa_exponent(key);
  // The upper bound is 8589934591; 65537 passes, while 1, 2 and 65536 fail.
  return exponent && *exponent % 2 == 1 && *exponent >= 3 && *exponent <= (1ull << 33) - 1;
}

// ECDSA signatures count only in DER: a signature GnuTLS would also read in another encoding
// must come back unchanged once written again.
bool ecdsa_signature_is_der(der::Bytes signature) {
  const gnutls_datum_t value = x509::datum_of(signature);
  gnutls_datum_t r{};
  gnutls_datum_t s{};
  // The signature is decoded into its two integers and encoded again; it counts only if the round
  // trip reproduces every byte, which refuses any form the decoder reads but the encoder would not
  // write.
  if (gnutls_decode_rs_value(&value, &r, &s) < 0) return false;
  gnutls_datum_t encoded{};
  const int rc = gnutls_encode_rs_value(&encoded, &r, &s);
  // A failed encode also counts as a difference.
  const bool same = rc >= 0 && der::equal(der::Bytes(encoded.data, encoded.size), signature);
  gnutls_free(r.data);
  gnutls_free(s.data);
  gnutls_free(encoded.data);
  return same;
}

// The NIST curves are named in the "P-" form used in messages; any other curve takes GnuTLS's
// name.
std::string curve_name(gnutls_ecc_curve_t curve) {
  switch (curve) {
    case GNUTLS_ECC_CURVE_SECP192R1:
      return "P-192";
    case GNUTLS_ECC_CURVE_SECP224R1:
      return "P-224";
    case GNUTLS_ECC_CURVE_SECP256R1:
      return "P-256";
    case GNUTLS_ECC_CURVE_SECP384R1:
      return "P-384";
    case GNUTLS_ECC_CURVE_SECP521R1:
      return "P-521";
    default: {
      const char* name = gnutls_ecc_curve_get_name(curve);
      return name != nullptr ? name : "an unknown curve";
    }
  }
}

}  // namespace

// The non-standard suffix is added only to a key that is otherwise of an accepted kind: an RSA key
// with a refused exponent, or an ECDSA key on another curve, is described by that fault alone.
std::string describe_key(const Key& key) {
  unsigned bits = 0;
  const int algorithm = gnutls_pubkey_get_pk_algorithm(key.key, &bits);
  // A key of an accepted kind that its certificate names in another form, such as RSA without
  // the NULL parameters.
  const std::string encoding =
      kind_of(key.algorithm) ? "" : " named by a non-standard algorithm identifier";
  switch (algorithm) {
    case GNUTLS_PK_RSA:
      // The bit size is only reported here; key_accepted judges it.
      if (exponent_accepted(key.key)) return fmt::format("RSA {} bits", bits) + encoding;
      return fmt::format("RSA {} bits with a public exponent outside 3 to 2^33-1 or even", bits);
    case GNUTLS_PK_ECDSA: {
      gnutls_ecc_curve_t curve = GNUTLS_ECC_CURVE_INVALID;
      // Only the curve is wanted; if the export fails, curve stays GNUTLS_ECC_CURVE_INVALID and
      // curve_name takes its default branch.
      gnutls_pubkey_export_ecc_raw2(key.key, &curve, nullptr, nullptr, 0);
      const bool accepted_curve =
          curve == GNUTLS_ECC_CURVE_SECP256R1 || curve == GNUTLS_ECC_CURVE_SECP384R1;
      return "ECDSA " + curve_name(curve) + (accepted_curve ? encoding : "");
    }
    case GNUTLS_PK_EDDSA_ED25519:
      return "Ed25519" + encoding;
    default: {
      const char* name = gnutls_pk_get_name(static_cast<gnutls_pk_algorithm_t>(algorithm));
      if (name == nullptr) return "a key of an unknown algorithm";
      // A key reported with no size is named alone, as in "DSA" instead of "DSA 2048 bits".
      return bits > 0 ? fmt::format("{} {} bits", name, bits) : name;
    }
  }
}

// Ed25519 and P-256 or P-384 keys pass on their exact identifier alone. An RSA key must also be
// read by GnuTLS as RSA, have 2048 to 8192 bits and an accepted exponent: 4096 bits with 65537
// passes, while 1024 or 16384 bits fails.
bool key_accepted(const Key& key) {
  const auto kind = kind_of(key.algorithm);
  if (!kind) return false;
  if (*kind != KeyKind::Rsa) return true;
  unsigned bits = 0;
  if (gnutls_pubkey_get_pk_algorithm(key.key, &bits) != GNUTLS_PK_RSA) return false;
  return bits >= 2048 && bits <= 8192 && exponent_accepted(key.key);
}

Outcome verify(const Key& issuer, const der::CertificateParts& certificate) {
  const Accepted* accepted = nullptr;
  // The table's encodings all differ, so at most one candidate matches.
  for (const auto& candidate : accepted_algorithms()) {
    if (der::equal(certificate.signature_algorithm, candidate.encoding)) accepted = &candidate;
  }
  if (accepted == nullptr) return Outcome::UnacceptedAlgorithm;
  // An ECDSA signature under an RSA issuer key is refused here, before any cryptography; an issuer
  // key of no accepted kind gives an empty kind, which equals no entry's kind.
  if (kind_of(issuer.algorithm) != accepted->key) return Outcome::AlgorithmForOtherKey;
  // A certificate without a signature value counts as a bad signature.
  if (!certificate.signature) return Outcome::BadSignature;
  if (accepted->key == KeyKind::Ecdsa && !ecdsa_signature_is_der(*certificate.signature)) {
    return Outcome::BadSignature;
  }
  const gnutls_datum_t data = x509::datum_of(certificate.signed_part);
  const gnutls_datum_t value = x509::datum_of(*certificate.signature);
  // GnuTLS checks with the algorithm taken from the table, not one it reads from the certificate
  // itself.
  const int rc = gnutls_pubkey_verify_data2(issuer.key, accepted->algorithm, 0, &data, &value);
  return rc >= 0 ? Outcome::Verified : Outcome::BadSignature;
}

// Starts from GnuTLS's name for the algorithm, or its OID when GnuTLS has no name, then adds the
// non-standard note when GnuTLS recognizes one of the listed algorithms but the certificate's
// encoding matches no table entry.
std::string algorithm_name(gnutls_x509_crt_t certificate, const der::CertificateParts& parts) {
  const int algorithm = gnutls_x509_crt_get_signature_algorithm(certificate);
  const char* name = algorithm > 0
                         ? gnutls_sign_get_name(static_cast<gnutls_sign_algorithm_t>(algorithm))
                         : nullptr;
  std::string text;
  if (name != nullptr) {
    text = name;
  } else {
    // If the dotted OID does not fit in 128 bytes, the call fails and the text becomes "an unknown
    // algorithm".
    std::array<char, 128> oid{};
    std::size_t size = oid.size();
    text = gnutls_x509_crt_get_signature_oid(certificate, oid.data(), &size) == 0
               ? fmt::format("the algorithm of OID {}", oid.data())
               : "an unknown algorithm";
  }
  for (const auto& candidate : accepted_algorithms()) {
    if (der::equal(parts.signature_algorithm, candidate.encoding)) return text;
  }
  // An accepted algorithm in another encoding: RSA without its NULL parameters, PSS with another
  // salt or hash for MGF1, ECDSA with parameters.
  switch (algorithm) {
    case GNUTLS_SIGN_RSA_SHA256:
    case GNUTLS_SIGN_RSA_SHA384:
    case GNUTLS_SIGN_RSA_SHA512:
    case GNUTLS_SIGN_RSA_PSS_SHA256:
    case GNUTLS_SIGN_RSA_PSS_SHA384:
    case GNUTLS_SIGN_RSA_PSS_SHA512:
    case GNUTLS_SIGN_ECDSA_SHA256:
    case GNUTLS_SIGN_ECDSA_SHA384:
    case GNUTLS_SIGN_EDDSA_ED25519:
      return text + " in a non-standard encoding";
    default:
      break;
  }
  return text;
}

}  // namespace velkor::tls::signature
