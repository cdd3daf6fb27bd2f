/*
 * Tests how a pinned certificate thumbprint is normalized and checked against a fetched CA.
 * `thumbprint::normalize` removes colons and any white space, including non-ASCII white space, and
 * applies full Unicode lower-casing. `thumbprint::verify` either returns the fetched CA as a
 * `CaPem` or fails with one error kind. The cases covered are a mismatch (which carries both
 * normalized texts), a non-CA anchor, and a CA that cannot be parsed as a trust anchor.
 * Certificates are generated once and shared across the tests, and each fetched chain comes from
 * `platform::fetch_ca::inspect` run on that single certificate.
 */
#include "velkor_provisioning/thumbprint.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "test_support/certificates.hpp"
#include "test_support/files.hpp"
#include "velkor_provisioning/platform/fetch_ca.hpp"

namespace velkor_provisioning {
namespace {

using E = ProvisioningError;

TEST(ThumbprintNormalize, DropsWhiteSpaceAndColonsAndLowersTheRest) {
  const struct {
    const char* text;
    const char* normalized;
  } cases[] = {
      {"0A:FF:3c", "0aff3c"},
      {" 0a ff\t3C\r\n4d\n", "0aff3c4d"},
      // No-break space, em space, line separator and ideographic space are white space too.
      {"0a\u00a0ff\u2003"
       "3c\u2028"
       "4d\u3000",
       "0aff3c4d"},
      {"::", ""},
      {"", ""},
      // Anything else stays and makes the comparison fail.
      {"SHA256:0AFF", "sha2560aff"},
      {"0a-ff", "0a-ff"},
      {"0G", "0g"},
      // The full lower-case mapping, beyond ASCII too.
      {"\u00c4\u03a3\uff21", "\u00e4\u03c3\uff41"},
      {"\u0130", "i\u0307"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thumbprint::normalize(c.text), c.normalized) << c.text;
  }
}

// A fetched chain as the fetch reports it, from a real certificate.
FetchedCa fetched_from(const test_support::Certificate& anchor, std::string_view name) {
  // The chain holds only the anchor, so the fetched thumbprint is that certificate's own.
  const std::vector<velkor::tls::Der> chain = {anchor.der};
  return platform::fetch_ca::inspect(chain, velkor::tls::ServerName::parse(name).value()).value();
}

struct Made {
  test_support::Certificates maker;
  test_support::Certificate ca = maker.self_signed(
      "Pinned CA", {"basicConstraints=critical,CA:TRUE", "subjectAltName=DNS:ca.example"});
  test_support::Certificate server = maker.self_signed(
      "server", {"basicConstraints=CA:FALSE", "subjectAltName=DNS:server.example"});
  // A CA certificate whose subjectAltName extension appears twice: read as a CA, refused as a
  // trust anchor.
  velkor::tls::Der two_names = test_support::renaming_extension(
      maker
          .self_signed("two names",
                       {"basicConstraints=critical,CA:TRUE", "subjectAltName=DNS:first.example",
                        "2.5.29.99=DER:3010820e7365636f6e642e6578616d706c65"})
          .der,
      0x11);
};

const Made& made() {
  // A function-local static, so the certificates are built once, on first use, and every test
  // shares them.
  static const Made certificates;
  return certificates;
}

// The 64 hexadecimal digits of a fetched thumbprint.
std::string digits(const FetchedCa& fetched) {
  std::string out;
  // Drops the colons and lower-cases the digits, giving the form `normalize` produces; the
  // mismatch tests compare the error's fetched text against this.
  for (char c : fetched.thumbprint)
    if (c != ':') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

TEST(ThumbprintVerify, MatchingForms) {
  const auto fetched = fetched_from(made().ca, "ca.example");
  const std::string hex = digits(fetched);
  std::string grouped;
  for (std::size_t i = 0; i < hex.size(); i += 8) {
    // For 64 digits, the separators after the groups starting at 0…56 are space, tab, space, CRLF,
    // then the same again; the text ends with a trailing CRLF that must also be dropped.
    grouped += hex.substr(i, 8) + (i % 32 == 24 ? "\r\n" : i % 16 == 8 ? "\t" : " ");
  }
  const auto expected =
      velkor_config::tls::CaPem::from_str(test_support::read_file(made().ca.pem)).value();
  for (const auto& text : {fetched.thumbprint, hex, grouped}) {
    const auto pinned = thumbprint::verify(fetched, text);
    ASSERT_TRUE(pinned.has_value()) << text << ": " << pinned.error().message();
    // The returned CA must equal the one parsed from the certificate's own PEM file.
    EXPECT_EQ(*pinned, expected);
  }
}

TEST(ThumbprintVerify, MismatchShowsBothNormalizedTexts) {
  const auto fetched = fetched_from(made().ca, "ca.example");
  const std::string hex = digits(fetched);
  const struct {
    std::string expected;
    std::string normalized;
  } cases[] = {
      {"SHA256:" + fetched.thumbprint, "sha256" + hex},
      {"", ""},
      {hex.substr(1), hex.substr(1)},
  };
  for (const auto& c : cases) {
    const auto pinned = thumbprint::verify(fetched, c.expected);
    ASSERT_FALSE(pinned.has_value());
    const auto* mismatch = std::get_if<E::ThumbprintMismatch>(&pinned.error().kind());
    ASSERT_NE(mismatch, nullptr) << pinned.error().debug();
    EXPECT_EQ(mismatch->expected, c.normalized);
    EXPECT_EQ(mismatch->fetched, hex);
    EXPECT_EQ(pinned.error().message(), "the certificate thumbprint does not match: expected " +
                                            c.normalized + ", got " + hex);
  }
}

TEST(ThumbprintVerify, ServerCertificateAnchorIsNoCaOnlyWhenTheThumbprintMatches) {
  const auto fetched = fetched_from(made().server, "server.example");
  // An exact thumbprint match on a non-CA certificate gives `AnchorNotCa`, not success.
  const auto matching = thumbprint::verify(fetched, fetched.thumbprint);
  ASSERT_FALSE(matching.has_value());
  EXPECT_TRUE(matching.error().is<E::AnchorNotCa>()) << matching.error().debug();

  // With a wrong thumbprint, the same non-CA certificate reports a mismatch instead, so the
  // thumbprint comparison comes first.
  const auto other = thumbprint::verify(fetched, fetched_from(made().ca, "ca.example").thumbprint);
  ASSERT_FALSE(other.has_value());
  EXPECT_TRUE(other.error().is<E::ThumbprintMismatch>()) << other.error().debug();
}

TEST(ThumbprintVerify, CaThatCannotBeATrustAnchorIsAnInvalidFetchedCa) {
  const std::vector<velkor::tls::Der> chain = {made().two_names};
  const auto fetched =
      platform::fetch_ca::inspect(chain, velkor::tls::ServerName::parse("first.example").value());
  ASSERT_TRUE(fetched.has_value());
  // `inspect` accepts this certificate and marks it as a CA, so the refusal can only come from
  // `verify` reading it back as PEM.
  ASSERT_TRUE(fetched->anchor_is_ca);
  const auto pinned = thumbprint::verify(*fetched, fetched->thumbprint);
  ASSERT_FALSE(pinned.has_value());
  const auto* invalid = std::get_if<E::InvalidFetchedCa>(&pinned.error().kind());
  ASSERT_NE(invalid, nullptr) << pinned.error().debug();
  EXPECT_TRUE(pinned.error().message().starts_with(
      "the fetched CA certificate is unusable: PEM CERTIFICATE block 1 is not an X.509 "
      "certificate: "))
      << pinned.error().message();
}

}  // namespace
}  // namespace velkor_provisioning
