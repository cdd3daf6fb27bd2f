#pragma once

#include <gnutls/abstract.h>
#include <gnutls/x509.h>

#include <cstdint>
#include <span>
#include <string>

// The keys and signature algorithms of the probe's web PKI: RSA of 2048 to 8192 bits (PKCS#1
// v1.5 or PSS with SHA-256, -384 or -512), ECDSA on P-256 or P-384 (SHA-256 or -384), Ed25519.
namespace velkor::tls::signature {

// "RSA 2048 bits", "ECDSA P-256", "Ed25519", "DSA 2048 bits", ...
std::string describe_key(gnutls_pubkey_t key);
bool key_accepted(gnutls_pubkey_t key);

enum class Outcome { Verified, UnacceptedAlgorithm, BadSignature };

// The certificate's signature checked with an accepted key of its issuer.
Outcome verify(gnutls_pubkey_t issuer_key, gnutls_x509_crt_t certificate,
               std::span<const std::uint8_t> der);
// The name of the certificate's signature algorithm, for messages.
std::string algorithm_name(gnutls_x509_crt_t certificate);

}  // namespace velkor::tls::signature
