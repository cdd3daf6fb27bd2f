#pragma once

// GnuTLS priority strings of the client.
namespace velkor::tls::detail {

// The signature schemes the client offers, most preferred first: ECDSA P-384 and P-256, Ed25519,
// RSA-PSS and RSA PKCS#1 with SHA-512, -384 and -256. The plain ECDSA entries keep ECDSA
// servers working over TLS 1.2; the TLS library's default list would also offer SHA-1.
#define VELKOR_TLS_SIGNATURES                                                          \
  "-SIGN-ALL:+SIGN-ECDSA-SECP384R1-SHA384:+SIGN-ECDSA-SHA384:+SIGN-ECDSA-SECP256R1-"   \
  "SHA256:+SIGN-ECDSA-SHA256:+SIGN-EDDSA-ED25519:+SIGN-RSA-PSS-RSAE-SHA512:+SIGN-RSA-" \
  "PSS-RSAE-SHA384:+SIGN-RSA-PSS-RSAE-SHA256:+SIGN-RSA-SHA512:+SIGN-RSA-SHA384:+SIGN-RSA-SHA256"

// TLS 1.3 and 1.2 only (NORMAL would also offer 1.1 and 1.0).
inline constexpr const char* kTcpPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:" VELKOR_TLS_SIGNATURES;

// QUIC's handshake is TLS 1.3 with the AEADs QUIC packet protection supports, and without the
// middlebox compatibility mode, which QUIC forbids.
inline constexpr const char* kQuicPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:"
    "%DISABLE_TLS13_COMPAT_MODE:" VELKOR_TLS_SIGNATURES;

#undef VELKOR_TLS_SIGNATURES

}  // namespace velkor::tls::detail
