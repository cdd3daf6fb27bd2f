/*
 * Tests Certificates by issuing certificates and reading them back with openssl x509. It checks
 * that the version and extensions are exactly those asked for, that notBefore and notAfter times
 * are exact, and that an RSA-PSS signature has the expected parameters.
 */
#include "test_support/certificates.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support/process.hpp"

// Only what openssl would get wrong without a word: every other shape either comes out as asked
// or makes the tool fail.
namespace test_support {
namespace {

using namespace std::chrono;

std::string text_of(const Certificate& certificate) {
  // output_of throws if openssl fails, so a certificate it cannot read fails the test.
  return output_of({"openssl", "x509", "-in", certificate.pem.string(), "-noout", "-text"});
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Certificates, CarryExactlyTheVersionAndExtensionsAsked) {
  Certificates make;
  // The leaf is issued by this version 1 root; bare is issued with no options at all.
  const auto root = make.issue("root", {.version = 1});
  const auto leaf = make.issue(
      "leaf", {.extensions = {"subjectAltName=DNS:a.example", "1.2.3.4=critical,ASN1:NULL"}}, root);
  const auto bare = make.issue("bare", {});

  const auto root_text = text_of(root);
  EXPECT_TRUE(has(root_text, "Version: 1 (0x0)")) << root_text;
  // No X509v3 section means no extensions were written.
  EXPECT_FALSE(has(root_text, "X509v3")) << root_text;
  // `ca` would add key identifiers of its own.
  const auto leaf_text = text_of(leaf);
  EXPECT_TRUE(has(leaf_text, "Version: 3 (0x2)")) << leaf_text;
  EXPECT_TRUE(has(leaf_text, "DNS:a.example")) << leaf_text;
  EXPECT_TRUE(has(leaf_text, "1.2.3.4: critical")) << leaf_text;
  EXPECT_FALSE(has(leaf_text, "Key Identifier")) << leaf_text;
  const auto bare_text = text_of(bare);
  EXPECT_TRUE(has(bare_text, "Version: 3 (0x2)")) << bare_text;
  EXPECT_FALSE(has(bare_text, "X509v3")) << bare_text;

  // A version 1 certificate has no extension field, so asking for both throws.
  EXPECT_THROW(make.issue("v1", {.version = 1, .extensions = {"basicConstraints=CA:TRUE"}}),
               std::invalid_argument);
}

TEST(Certificates, AreValidForTheWindowGiven) {
  Certificates make;
  // Seconds are set on both ends, so the test shows they are kept exactly rather than rounded to a
  // day.
  const sys_seconds past_start = sys_days{2019y / March / 4} + 5h + 6min + 7s;
  const sys_seconds future_end = sys_days{2049y / December / 31} + 23h + 59min + 59s;
  const auto made = make.issue("dated", {.validity = Validity{past_start, future_end}});
  EXPECT_EQ(output_of({"openssl", "x509", "-in", made.pem.string(), "-noout", "-dates", "-dateopt",
                       "iso_8601"}),
            "notBefore=2019-03-04 05:06:07Z\nnotAfter=2049-12-31 23:59:59Z\n");
}

TEST(Certificates, PssSignatureTakesTheDigestsLengthOfSalt) {
  Certificates make;
  // PSS needs an RSA signing key, so the issuer gets one.
  const auto root = make.issue("rsa root", {.key = Key::rsa(1024)});
  const auto text = text_of(make.issue("pss", {.digest = "sha384", .pss = true}, root));
  EXPECT_TRUE(has(text, "Signature Algorithm: rsassaPss")) << text;
  EXPECT_TRUE(has(text, "Hash Algorithm: sha384")) << text;
  EXPECT_TRUE(has(text, "Mask Algorithm: mgf1 with sha384")) << text;
  // The salt equals the SHA-384 digest length, 48 bytes, which openssl prints as 0x30.
  EXPECT_TRUE(has(text, "Salt Length: 0x30")) << text;
}

}  // namespace
}  // namespace test_support
