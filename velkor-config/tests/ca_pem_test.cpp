/*
 * Tests CaPem::from_str against certificates from the test_ca fixtures. It reads PEM text into a
 * normal-form text plus a list of DER certificates, dropping blocks with other labels. It refuses
 * faults with fixed messages and refuses a block beyond a size limit. It accepts only the prefixes
 * of a valid text that form whole blocks. The helpers build PEM blocks and expected messages, and
 * message_of reduces a parse to "accepted" or its message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support/pki.hpp"
#include "velkor_config/tls.hpp"

namespace velkor_config::tls {
namespace {

using test_support::test_ca;

// The base64 body of a PEM block as one line.
std::string body(const std::string& pem) {
  // Assumes a well-formed fixture block. It takes everything after the BEGIN line up to "-----END"
  // and removes the line feeds.
  const auto begin = pem.find('\n') + 1;
  const auto end = pem.find("-----END");
  std::string base64;
  for (const char c : pem.substr(begin, end - begin)) {
    if (c != '\n') base64 += c;
  }
  return base64;
}

// "[45, 45, ...]": the reader's byte list of a text.
std::string bytes(std::string_view text) {
  // Writes each byte as an unsigned decimal, separated by ", ", in the form the reader's messages
  // use to show a label or line.
  std::string out = "[";
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += (i > 0 ? ", " : "") + std::to_string(static_cast<unsigned char>(text[i]));
  }
  return out + "]";
}

// The base64 is put on a single line, whatever its length.
std::string block(std::string_view label, std::string_view base64) {
  return fmt::format("-----BEGIN {0}-----\n{1}\n-----END {0}-----\n", label, base64);
}

std::string message_of(std::string_view text) {
  const auto ca = CaPem::from_str(text);
  return ca ? "accepted" : ca.error().message();
}

TEST(CaPem, HoldsACertificateAsNormalisedTextAndDer) {
  // A fixture's PEM text is already in normal form, so text() gives it back unchanged.
  const auto ca = CaPem::from_str(test_ca(0).pem);
  ASSERT_TRUE(ca) << ca.error().message();
  EXPECT_EQ(ca->text(), test_ca(0).pem);
  EXPECT_EQ(ca->certs(), std::vector<Der>{test_ca(0).der});
}

TEST(CaPem, NormalisesLineEndsLineLengthAndSurroundingText) {
  const std::string base64 = body(test_ca(0).pem);
  // CRLF line ends, spaces after the BEGIN dashes, 76-character lines, and words before the block
  // and after its END line.
  std::string crlf = "Issuer: our test CA\r\n-----BEGIN CERTIFICATE-----  \r\n";
  for (std::size_t i = 0; i < base64.size(); i += 76)
    crlf += base64.substr(i, 76) + "\r\n";
  crlf += "-----END CERTIFICATE----- trailing words\r\nsigned off\r\n";

  std::string indented = "-----BEGIN CERTIFICATE-----\n";
  // Each 40-character step is split into two 20-character halves with spaces, a tab, a vertical
  // tab and a form feed around them. All of this whitespace must be ignored inside the body.
  // std::min keeps substr's start at most at the size, because a start past the end would throw.
  for (std::size_t i = 0; i < base64.size(); i += 40) {
    // The body's length, set by the certificate's size, may end it within a line's first half.
    indented += "   " + base64.substr(i, 20) + " \t" +
                base64.substr(std::min(i + 20, base64.size()), 20) + "\v\f\n";
  }
  indented += "-----END CERTIFICATE-----";

  // Lines end at a bare carriage return as well.
  std::string cr_only = "-----BEGIN CERTIFICATE-----\r" + base64 + "\r-----END CERTIFICATE-----";

  for (const std::string& text : {crlf, indented, cr_only}) {
    const auto ca = CaPem::from_str(text);
    ASSERT_TRUE(ca) << ca.error().message() << "\n" << text;
    EXPECT_EQ(ca->text(), test_ca(0).pem);
    EXPECT_EQ(ca->certs(), std::vector<Der>{test_ca(0).der});
    // Reading the normal-form text again gives an equal value, so normalising a second time
    // changes nothing.
    const auto again = CaPem::from_str(ca->text());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *ca);
  }
}

TEST(CaPem, KeepsSeveralCertificatesInOrderWithOneEmptyLineBetween) {
  // The two blocks are joined with no blank line between them. The output puts exactly one empty
  // line between them and contains no carriage returns.
  const auto ca = CaPem::from_str(test_ca(1).pem + test_ca(0).pem);
  ASSERT_TRUE(ca) << ca.error().message();
  EXPECT_EQ(ca->text(), test_ca(1).pem + "\n" + test_ca(0).pem);
  EXPECT_NE(ca->text().find("-----END CERTIFICATE-----\n\n-----BEGIN CERTIFICATE-----\n"),
            std::string::npos);
  EXPECT_EQ(ca->certs(), (std::vector<Der>{test_ca(1).der, test_ca(0).der}));
  EXPECT_EQ(ca->text().find('\r'), std::string::npos);
}

TEST(CaPem, DropsBlocksOfOtherLabels) {
  // A private key is decoded and dropped; an unknown label is dropped without being decoded.
  const std::string text = test_ca(0).private_key_pem + block("TRUSTED CERTIFICATE", "!!!") +
                           test_ca(0).public_key_pem + test_ca(1).pem;
  const auto ca = CaPem::from_str(text);
  ASSERT_TRUE(ca) << ca.error().message();
  EXPECT_EQ(ca->text(), test_ca(1).pem);
  EXPECT_EQ(ca->certs(), std::vector<Der>{test_ca(1).der});
}

// A BEGIN line needs exactly five dashes after the label, and only spaces may follow them. A bad
// BEGIN line is reported with its bytes. A missing END line is reported with the label's bytes,
// even when an earlier block was whole.
TEST(CaPem, RefusesWithTheMessageOfEachFault) {
  const std::string cert = test_ca(0).pem;
  const std::string base64 = body(cert);
  const std::string truncated = cert.substr(0, cert.find("-----END"));
  const std::string four_dashes = "-----BEGIN CERTIFICATE----";
  const std::string six_dashes = "-----BEGIN CERTIFICATE------";
  // Only spaces may trail a begin line; a tab is part of it.
  const std::string trailing_tab = "-----BEGIN CERTIFICATE-----\t";
  const std::string tab_and_spaces = "-----BEGIN CERTIFICATE----- \t ";
  const std::string missing_end =
      "malformed PEM: missing section end marker: " + bytes("CERTIFICATE");

  const struct {
    std::string name;
    std::string text;
    std::string message;
  } cases[] = {
      {"empty", "", "no PEM CERTIFICATE block"},
      {"plain text", "no certificate here\n-----END CERTIFICATE-----\n",
       "no PEM CERTIFICATE block"},
      {"private key only", test_ca(0).private_key_pem, "no PEM CERTIFICATE block"},
      {"public key only", test_ca(0).public_key_pem, "no PEM CERTIFICATE block"},
      {"unknown label only", block("TRUSTED CERTIFICATE", base64), "no PEM CERTIFICATE block"},
      {"no end line", truncated, missing_end},
      {"end line of another label", truncated + "-----END PUBLIC KEY-----\n", missing_end},
      {"end line without dashes", truncated + "-----END CERTIFICATE\n", missing_end},
      {"unknown label without end", "-----BEGIN X-----\nabc\n",
       "malformed PEM: missing section end marker: [88]"},
      {"certificate before a fault", cert + truncated, missing_end},
      {"four dashes", four_dashes + "\n" + base64 + "\n-----END CERTIFICATE-----\n",
       "malformed PEM: illegal section start: " + bytes(four_dashes)},
      {"six dashes", six_dashes + "\n",
       "malformed PEM: illegal section start: " + bytes(six_dashes)},
      {"tab after the dashes", trailing_tab + "\n" + base64 + "\n-----END CERTIFICATE-----\n",
       "malformed PEM: illegal section start: " + bytes(trailing_tab)},
      {"tab between spaces", tab_and_spaces + "\r\n" + base64 + "\r\n-----END CERTIFICATE-----\r\n",
       "malformed PEM: illegal section start: " + bytes(tab_and_spaces)},
      {"bad symbol", block("CERTIFICATE", base64.substr(0, 40) + "!" + base64.substr(40)),
       "malformed PEM: base64 decode error: invalid symbol"},
      {"bad padding", block("CERTIFICATE", "QQ==QQ=="),
       "malformed PEM: base64 decode error: invalid padding"},
      {"dangling symbol", block("CERTIFICATE", "QUJDR"),
       "malformed PEM: base64 decode error: invalid length"},
      {"bad key before certificate", block("PRIVATE KEY", "*") + cert,
       "malformed PEM: base64 decode error: invalid symbol"},
      {"not DER", cert + block("CERTIFICATE", "aGVsbG8="),
       "PEM CERTIFICATE block 2 is not an X.509 certificate: GNUTLS_E_ASN1_TAG_ERROR"},
      {"truncated DER", block("CERTIFICATE", base64.substr(0, 200)) + cert,
       "PEM CERTIFICATE block 1 is not an X.509 certificate: GNUTLS_E_ASN1_DER_ERROR"},
      {"empty block", block("CERTIFICATE", ""),
       "PEM CERTIFICATE block 1 is not an X.509 certificate: GNUTLS_E_ASN1_TAG_ERROR"},
      {"trailing bytes after DER",
       block("CERTIFICATE", base64.substr(0, base64.find('=')) + "AAAA"),
       "PEM CERTIFICATE block 1 is not an X.509 certificate: GNUTLS_E_ASN1_DER_ERROR"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of(c.text), c.message) << c.name;
}

TEST(CaPem, RefusesABlockBeyondTheSizeLimit) {
  // Ten lines of 1 MiB of base64 plus their line feeds are still accepted in size and then fail as
  // DER. Four more base64 characters exceed the limit.
  const std::string line(1024 * 1024, 'A');
  std::string text = "-----BEGIN CERTIFICATE-----\n";
  for (int i = 0; i < 10; ++i)
    text += line + "\n";
  const std::string at_limit = text + "-----END CERTIFICATE-----\n";
  const std::string beyond = text + "AAAA\n-----END CERTIFICATE-----\n";
  // Ten MiB of base64 are still read (and are no certificate); four more bytes are not.
  EXPECT_EQ(message_of(at_limit),
            "PEM CERTIFICATE block 1 is not an X.509 certificate: GNUTLS_E_ASN1_TAG_ERROR");
  EXPECT_EQ(message_of(beyond), "malformed PEM: PEM section exceeds maximum allowed size of 10 MB");
}

TEST(CaPem, EveryPrefixOfAValidTextParsesOrFailsCleanly) {
  const std::string first = test_ca(0).pem;
  const std::string text = first + test_ca(1).pem;
  std::vector<std::size_t> accepted;
  // Tries every prefix length from 0 up to the whole text and records the ones that parse.
  for (std::size_t length = 0; length <= text.size(); ++length) {
    if (CaPem::from_str(std::string_view(text).substr(0, length))) accepted.push_back(length);
  }
  // The first certificate is whole once its END line has its five dashes; what follows is
  // ignored text until it reads "-----BEGIN ", which opens a block that the prefix cannot close.
  std::vector<std::size_t> expected;
  // first.size() - 1 is the block lacking only its final line feed. first.size() + 10 covers the
  // ten characters "-----BEGIN" of the next block. At eleven characters, "-----BEGIN " opens a
  // block that cannot be closed, so from there until the second block is whole nothing is
  // accepted.
  for (std::size_t length = first.size() - 1; length <= first.size() + 10; ++length) {
    expected.push_back(length);
  }
  expected.push_back(text.size() - 1);
  expected.push_back(text.size());
  EXPECT_EQ(accepted, expected);
}

TEST(ParseCaPemError, DeveloperForm) {
  // Unit variants print as their bare name. Malformed prints as a tuple holding its quoted,
  // escaped text. NotCertificate prints as a struct with named fields.
  EXPECT_EQ(ParseCaPemError(ParseCaPemError::NoCertificate{}).debug(), "NoCertificate");
  EXPECT_EQ(ParseCaPemError(ParseCaPemError::Malformed{"a \"b\""}).debug(),
            R"(Malformed("a \"b\""))");
  EXPECT_EQ(ParseCaPemError(ParseCaPemError::NotCertificate{2, "GNUTLS_E_ASN1_TAG_ERROR"}).debug(),
            R"(NotCertificate { block: 2, reason: "GNUTLS_E_ASN1_TAG_ERROR" })");
}

}  // namespace
}  // namespace velkor_config::tls
