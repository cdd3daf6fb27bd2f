#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "support/error.hpp"
#include "velkor/tls.hpp"
#include "velkor/tls/server_name.hpp"

// The probe's web-PKI verification of the chain a server presents, decided by our own rules
// rather than GnuTLS's, which differ from them in both directions (a CA certificate as a server's
// own, an anchor's validity, key sizes, ...). Both transports run it during the handshake.
namespace velkor::tls {

// The most intermediate certificates between a server's certificate and a trust anchor.
inline constexpr std::size_t kMaxIntermediates = 6;

// A certificate of the path as a refusal names it: its place (0 for the server's own
// certificate, 1 for the intermediate that issued it, and so on) and its subject.
struct PathCertificate {
  std::size_t depth = 0;
  std::string subject;

  // "the adapter's certificate", or "intermediate certificate 1 (CN=...)".
  std::string describe() const;
  friend bool operator==(const PathCertificate&, const PathCertificate&) = default;
};

// The rules, one case each.
struct ChainRefusalCases {
  // The server presented no certificate at all.
  struct NoCertificate {};
  // The presented certificate at `position` (0 = the first) cannot be parsed.
  struct Unreadable {
    std::size_t position = 0;
    std::string error;
  };
  // The presented certificate at `position` has a signed part of `size` bytes, more than the
  // 65,535 that web-PKI verifiers read.
  struct TooLarge {
    std::size_t position = 0;
    std::size_t size = 0;
  };
  // Only X.509 version 3 certificates are accepted (anchors aside).
  struct NotVersion3 {
    PathCertificate certificate;
    int version = 0;
  };
  // The server's own certificate asserts basicConstraints cA.
  struct CaAsServerCertificate {};
  // An intermediate without basicConstraints cA=TRUE.
  struct IssuerNotCa {
    PathCertificate certificate;
  };
  // An intermediate with more intermediates below it than its pathLenConstraint allows.
  struct PathLengthExceeded {
    PathCertificate certificate;
    int path_len = 0;
    std::size_t below = 0;
  };
  // An extended key usage that leaves out id-kp-serverAuth (anyExtendedKeyUsage does not count).
  struct NoServerAuth {
    PathCertificate certificate;
  };
  struct NotYetValid {
    PathCertificate certificate;
    std::chrono::sys_seconds not_before;
  };
  struct Expired {
    PathCertificate certificate;
    std::chrono::sys_seconds not_after;
  };
  // A critical extension the verifier does not understand.
  struct UnknownCriticalExtension {
    PathCertificate certificate;
    std::string oid;
  };
  // An extension that is understood but whose value is not what its kind must be; `owner` says
  // whose (a certificate of the path or a trust anchor).
  struct MalformedExtension {
    std::string owner;
    std::string extension;
  };
  // The signed part names another signature algorithm than the certificate's signature does.
  struct SignatureAlgorithmMismatch {
    PathCertificate certificate;
  };
  // The only candidate paths to an anchor need more than kMaxIntermediates intermediates.
  struct TooManyIntermediates {};
  // Neither an anchor nor a presented certificate issued this one.
  struct UnknownIssuer {
    PathCertificate certificate;
    std::string issuer;
  };
  // A key outside RSA 2048 to 8192 bits, ECDSA P-256 or P-384, and Ed25519; `owner` says whose
  // (a certificate of the path or a trust anchor), `key` what it is ("RSA 1024 bits").
  struct UnacceptedKey {
    std::string owner;
    std::string key;
  };
  // A certificate signed by an algorithm outside RSA PKCS#1 v1.5 or PSS with SHA-256, -384 or
  // -512, ECDSA with SHA-256 or -384, and Ed25519, each in its standard encoding.
  struct UnacceptedSignatureAlgorithm {
    PathCertificate certificate;
    std::string algorithm;
  };
  // An accepted signature algorithm that the issuer's accepted key cannot have made.
  struct SignatureAlgorithmForOtherKey {
    PathCertificate certificate;
    std::string algorithm;
    std::string key;
  };
  // The signature does not verify with the issuer's key.
  struct BadSignature {
    PathCertificate certificate;
  };
  // A name of the certificate lies outside the name constraints of a CA above it.
  struct NameConstraintViolated {
    PathCertificate certificate;
    std::string constrained_by;
  };
  // The server's certificate is not valid for the name: its subjectAltName entries of the
  // name's kind, as text (the common name never counts).
  struct NotValidForName {
    std::string name;
    std::vector<std::string> names;
  };
  // The presented certificates ask for more work than the verifier does: more candidate paths,
  // signatures or name comparisons than its bounds allow.
  struct TooManyPaths {};

  using Kind =
      std::variant<NoCertificate, Unreadable, TooLarge, NotVersion3, CaAsServerCertificate,
                   IssuerNotCa, PathLengthExceeded, NoServerAuth, NotYetValid, Expired,
                   UnknownCriticalExtension, MalformedExtension, SignatureAlgorithmMismatch,
                   TooManyIntermediates, UnknownIssuer, UnacceptedKey, UnacceptedSignatureAlgorithm,
                   SignatureAlgorithmForOtherKey, BadSignature, NameConstraintViolated,
                   NotValidForName, TooManyPaths>;
};

// Why a chain is refused, in plain words.
class ChainRefusal : public support::error::Cases<ChainRefusalCases> {
 public:
  using Cases::Cases;

  std::string message() const;
};

// Verifies the chain a server presented (its own certificate first, then any others in any
// order) against the anchors, for the name, at the given time:
// - the server's certificate: version 3, not a CA, serverAuth if it has an extended key usage,
//   valid at `now`, no critical extension not understood, valid for the name by its
//   subjectAltName alone; its keyUsage is not consulted;
// - intermediates: version 3 CAs, within their pathLenConstraint and every name constraint
//   above them, serverAuth if they have an extended key usage, valid at `now`, at most
//   kMaxIntermediates of them;
// - anchors: their subject, key and name constraints only;
// - every key that signs (the anchor's and the server's own included) and every signature of the
//   path: see UnacceptedKey and UnacceptedSignatureAlgorithm.
std::expected<void, ChainRefusal> verify_server_chain(std::span<const Der> presented,
                                                      const RootStore& anchors,
                                                      const ServerName& name,
                                                      std::chrono::sys_seconds now);

}  // namespace velkor::tls
