#pragma once

#include <gnutls/abstract.h>
#include <gnutls/x509.h>

#include <string>

#include "tls/der.hpp"

// The keys and signature algorithms of the probe's web PKI: RSA keys of 2048 to 8192 bits with
// PKCS#1 v1.5 or PSS signatures over SHA-256, -384 or -512; ECDSA keys on P-256 or P-384 with
// SHA-256 or -384; Ed25519. Algorithms count only in their standard encodings.
namespace velkor::tls::signature {

// A key that signs: as GnuTLS reads it, and the algorithm its certificate names for it.
struct Key {
  gnutls_pubkey_t key = nullptr;
  der::Bytes algorithm;  // the contents of the key's AlgorithmIdentifier
};

// "RSA 2048 bits", "ECDSA P-256", "Ed25519", "DSA 2048 bits", ...
std::string describe_key(const Key& key);
bool key_accepted(const Key& key);

enum class Outcome { Verified, UnacceptedAlgorithm, AlgorithmForOtherKey, BadSignature };

// The certificate's signature, checked with an accepted key of its issuer.
Outcome verify(const Key& issuer, const der::CertificateParts& certificate);
// The name of the certificate's signature algorithm, for messages.
std::string algorithm_name(gnutls_x509_crt_t certificate, const der::CertificateParts& parts);

}  // namespace velkor::tls::signature
