/*
 * Parses DER strictly enough to cut a certificate into the byte ranges that the verifier compares.
 * Reader::next takes one tag-length-value element off the front of its span. certificate_parts
 * walks Certificate, TBSCertificate and SubjectPublicKeyInfo with nested readers, each over the
 * value of the element before. Every result is a span into the input, which must outlive it.
 */
#include "tls/der.hpp"

#include <algorithm>

namespace velkor::tls::der {
std::optional<Element> Reader::next() {
  // A tag whose low five bits are all set starts a multi-byte tag, which is refused.
  if (rest_.size() < 2 || (rest_[0] & 0x1f) == 0x1f) return std::nullopt;
  std::size_t header = 2;
  std::size_t length = rest_[1];
  if (length & 0x80) {
    const std::size_t octets = length & 0x7f;
    // The long form allows one to three length bytes with no leading zero and a value of at least
    // 0x80. Example: 82 01 00 gives 256, while 81 05 is refused because 5 fits the short form.
    if (octets == 0 || octets > 3 || rest_.size() < 2 + octets || rest_[2] == 0) {
      return std::nullopt;
    }
    length = 0;
    for (std::size_t i = 0; i < octets; ++i)
      length = (length << 8) | rest_[2 + i];
    if (length < 0x80) return std::nullopt;  // the short form was due
    header += octets;
  }
  // The checks above keep header within rest_.size(), so the subtraction cannot wrap.
  if (rest_.size() - header < length) return std::nullopt;
  Element element{rest_[0], rest_.subspan(header, length), rest_.first(header + length)};
  rest_ = rest_.subspan(header + length);
  return element;
}

std::optional<Element> Reader::expect(std::uint8_t tag) {
  if (!peek(tag)) return std::nullopt;
  return next();
}

bool equal(Bytes a, Bytes b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::optional<CertificateParts> certificate_parts(Bytes der) {
  Reader outer(der);
  const auto certificate = outer.expect(kSequence);
  if (!certificate || !outer.at_end()) return std::nullopt;
  Reader fields(certificate->value);
  const auto tbs = fields.expect(kSequence);
  const auto algorithm = fields.expect(kSequence);
  const auto signature = fields.expect(kBitString);
  if (!tbs || !algorithm || !signature || !fields.at_end() || signature->value.empty()) {
    return std::nullopt;
  }
  CertificateParts parts;
  parts.signed_part = tbs->whole;
  parts.signature_algorithm = algorithm->value;
  // The first value byte of a BIT STRING counts unused bits, and only zero yields a signature.
  if (signature->value[0] == 0) parts.signature = signature->value.subspan(1);

  Reader signed_fields(tbs->value);
  // The optional [0] version is skipped, but it must still parse.
  if (signed_fields.peek(kContextConstructed0) && !signed_fields.next()) return std::nullopt;
  const auto serial = signed_fields.expect(kInteger);
  const auto inner_algorithm = signed_fields.expect(kSequence);
  const auto issuer = signed_fields.expect(kSequence);
  const auto validity = signed_fields.expect(kSequence);
  const auto subject = signed_fields.expect(kSequence);
  const auto key = signed_fields.expect(kSequence);
  if (!serial || !inner_algorithm || !issuer || !validity || !subject || !key) return std::nullopt;
  Reader key_fields(key->value);
  const auto key_algorithm = key_fields.expect(kSequence);
  if (!key_algorithm) return std::nullopt;
  parts.inner_signature_algorithm = inner_algorithm->value;
  parts.issuer = issuer->value;
  parts.subject = subject->value;
  parts.key = key->whole;
  parts.key_algorithm = key_algorithm->value;
  return parts;
}

}  // namespace velkor::tls::der
