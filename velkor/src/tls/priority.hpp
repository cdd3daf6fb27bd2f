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

// The rest of what the client offers is what the probe's own TLS stack offers, so that a
// connection test passes only against an adapter the probe can reach: AES-256-GCM, AES-128-GCM
// and ChaCha20-Poly1305 (no CCM, and with only AEAD ciphers no CBC either), TLS 1.2 key exchange
// by ECDHE alone (no RSA key transport, no DHE), groups X25519, P-256 and P-384 (no finite-field
// groups, no P-521 or X448). The key exchanges only matter to TLS 1.2; TLS 1.3 takes the groups.
#define VELKOR_TLS_OFFERS                                                                   \
  "-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:+CHACHA20-POLY1305:-MAC-ALL:+AEAD:-KX-ALL:+ECDHE-" \
  "ECDSA:+ECDHE-RSA:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:"

// TLS 1.3 and 1.2 only (NORMAL would also offer 1.1 and 1.0).
inline constexpr const char* kTcpPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:" VELKOR_TLS_OFFERS VELKOR_TLS_SIGNATURES;

// QUIC's handshake is TLS 1.3 without the middlebox compatibility mode, which QUIC forbids. The
// offers keep TLS_AES_128_GCM_SHA256, whose AEAD protects QUIC's Initial packets.
inline constexpr const char* kQuicPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:" VELKOR_TLS_OFFERS
                                             "%DISABLE_TLS13_COMPAT_MODE:" VELKOR_TLS_SIGNATURES;

#undef VELKOR_TLS_OFFERS
#undef VELKOR_TLS_SIGNATURES

}  // namespace velkor::tls::detail
