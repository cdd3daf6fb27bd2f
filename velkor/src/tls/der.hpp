#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// A reader of DER as web-PKI verifiers read it: one-byte tags, definite lengths in their shortest
// form, nothing past the end.
namespace velkor::tls::der {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kBoolean = 0x01;
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kBitString = 0x03;
inline constexpr std::uint8_t kOid = 0x06;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kContextConstructed0 = 0xa0;
inline constexpr std::uint8_t kContextConstructed1 = 0xa1;
inline constexpr std::uint8_t kContextConstructed3 = 0xa3;

struct Element {
  std::uint8_t tag = 0;
  Bytes value;
  Bytes whole;  // tag, length and value
};

class Reader {
 public:
  explicit Reader(Bytes input) : rest_(input) {}

  bool at_end() const { return rest_.empty(); }
  bool peek(std::uint8_t tag) const { return !rest_.empty() && rest_[0] == tag; }
  // The next element, or nothing when the bytes are not DER.
  std::optional<Element> next();
  // The next element when it has the tag.
  std::optional<Element> expect(std::uint8_t tag);

 private:
  Bytes rest_;
};

bool equal(Bytes a, Bytes b);

// The parts of a certificate that are compared as bytes: the signed part and its signature, the
// algorithm named in and outside the signed part, the issuer, the subject, the key and its
// algorithm. Algorithms are the contents of their AlgorithmIdentifier.
struct CertificateParts {
  Bytes signed_part;  // tbsCertificate, whole
  Bytes signature_algorithm;
  std::optional<Bytes> signature;  // nothing when the BIT STRING has unused bits
  Bytes inner_signature_algorithm;
  Bytes issuer;
  Bytes subject;
  Bytes key;  // SubjectPublicKeyInfo, whole
  Bytes key_algorithm;
};

// The largest signed part web-PKI verifiers read.
inline constexpr std::size_t kMaxSignedPart = 0xffff;

// Nothing when the bytes are not a certificate.
std::optional<CertificateParts> certificate_parts(Bytes der);

}  // namespace velkor::tls::der
