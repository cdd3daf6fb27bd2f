/*
 * Tests the base64 and PEM helpers: decode_base64 gives DER bytes or an error string,
 * encode_base64 writes padded base64, and certificate_block wraps DER in a CERTIFICATE block cut
 * into 64-column lines.
 */
#include "pem.hpp"

#include <gtest/gtest.h>

namespace velkor_config::tls::pem {
namespace {

// Turning errors into text lets successes and failures share one expected column.
std::string decoded(std::string_view base64) {
  const auto der = decode_base64(base64);
  if (!der) return "error: " + std::string(der.error());
  return std::string(der->begin(), der->end());
}

// Whitespace is skipped anywhere, even between padding characters, and padding may be left out.
// Padding must come only at the very end and in the right count. QUJDR leaves one character after
// a full group, too few for a byte, so it is a length error. The - and _ characters and NUL are
// not in the alphabet.
TEST(Base64, DecodesPaddedTextAndSkipsBlanks) {
  const struct {
    std::string_view base64;
    std::string_view expected;
  } cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJDRA==", "ABCD"},
      {" Q U\tJ\rD\nR\vA\f= = ", "ABCD"},
      {"QUI", "AB"},  // padding may be left out
      {"QQ", "A"},
      {"+/+/", "\xfb\xff\xbf"},
      {"QQ==QQ==", "error: invalid padding"},
      {"QQ=", "error: invalid padding"},
      {"QQ===", "error: invalid padding"},
      {"Q===", "error: invalid padding"},
      {"====", "error: invalid padding"},
      {"QUJD=", "error: invalid padding"},
      {"QUJDR", "error: invalid length"},
      {"QU-D", "error: invalid symbol"},
      {"QU_D", "error: invalid symbol"},
      {std::string_view("QUJ\0", 4), "error: invalid symbol"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decoded(c.base64), c.expected) << c.base64;
}

TEST(Base64, EncodingRoundTripsEveryRemainder) {
  const Der bytes = {0x00, 0xff, 0x10, 0x80, 0x7f, 0x01, 0xfe};
  const std::string_view expected[] = {"",         "AA==",     "AP8=",     "AP8Q",
                                       "AP8QgA==", "AP8QgH8=", "AP8QgH8B", "AP8QgH8B/g=="};
  // Lengths 0 through 7 cover all three remainders modulo 3: no padding, two = signs, or one.
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const Der part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(encode_base64(part), expected[n]);
    EXPECT_EQ(decode_base64(encode_base64(part)), part);
  }
}

TEST(CertificateBlock, CutsBase64IntoLinesOf64) {
  const Der der(48 * 2 + 1, 0);  // 132 base64 characters: lines of 64, 64 and 4
  const std::string base64 = encode_base64(der);
  EXPECT_EQ(certificate_block(der), "-----BEGIN CERTIFICATE-----\n" + base64.substr(0, 64) + "\n" +
                                        base64.substr(64, 64) + "\n" + base64.substr(128) +
                                        "\n-----END CERTIFICATE-----\n");
  // 48 bytes encode to exactly 64 characters, a single full line, and no empty line may follow it.
  EXPECT_EQ(certificate_block(Der(48, 1)).find("\n\n"), std::string::npos);
}

}  // namespace
}  // namespace velkor_config::tls::pem
