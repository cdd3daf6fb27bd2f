/*
 * Tests the fetch_ca module's inspect, dns_names and is_ca against certificates generated once and
 * shared by every test. inspect takes a chain of DER blobs, leaf first, and the server name that
 * was dialled. It either fails or reports four things: the last element's thumbprint and CRLF PEM
 * text, the leaf's DNS subjectAltNames, whether the leaf is valid for the name, and whether that
 * last element is a CA. Each test also captures the log, filtered to the module's own lines, so it
 * checks exactly which warnings a chain produces as well as the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/certificates.hpp"
#include "test_support/files.hpp"
#include "test_support/log_capture.hpp"
#include "velkor_provisioning/platform/fetch_ca.hpp"

namespace velkor_provisioning::platform::fetch_ca {
namespace {

using test_support::Certificate;
using test_support::openssl_fingerprint;
using test_support::with_crlf;
using velkor::tls::Der;

// The chains' certificates, made once for all tests of this file.
struct Made {
  // Declared first because the members below are initialized in declaration order and all of them
  // call it.
  test_support::Certificates maker;
  Certificate ca = maker.self_signed(
      "Inspect CA", {"basicConstraints=critical,CA:TRUE", "subjectAltName=DNS:ca.example"});
  // Signed by ca with pathlen:0; tests send it as the last element of a two-certificate chain,
  // with ca itself never sent.
  Certificate intermediate =
      maker.issued("Inspect Intermediate", ca, {"basicConstraints=critical,CA:TRUE,pathlen:0"});
  // Other kinds of general name stand between the two DNS names.
  Certificate leaf = maker.issued(
      "leaf", intermediate,
      {"basicConstraints=CA:FALSE",
       "subjectAltName=DNS:b.example,IP:192.0.2.1,email:ops@example.org,URI:https://c.example/,"
       "DNS:*.a.example,DNS:xn--bcher-kva.example"});
  // A self-signed certificate that is not a CA, showing that anchor_is_ca follows basicConstraints
  // and not self-signature.
  Certificate server = maker.self_signed(
      "server.example", {"basicConstraints=CA:FALSE", "subjectAltName=DNS:server.example"});
  // No extensions at all; its common name is the only name it carries.
  Certificate bare = maker.self_signed("bare.example", {});
  // Carries only IP subjectAltNames, so dns_names is empty for it while the name check can still
  // match one of its addresses.
  Certificate addresses = maker.self_signed(
      "addresses", {"basicConstraints=CA:FALSE", "subjectAltName=IP:192.0.2.7,IP:2001:db8::7"});
  // Two subjectAltName extensions on a CA.
  Der two_names = test_support::renaming_extension(
      maker
          .self_signed("two names",
                       {"basicConstraints=critical,CA:TRUE", "subjectAltName=DNS:first.example",
                        "2.5.29.99=DER:3010820e7365636f6e642e6578616d706c65"})
          .der,
      0x11);
  // Two basicConstraints extensions, the first saying CA.
  Der two_constraints = test_support::renaming_extension(
      maker
          .self_signed("two constraints",
                       {"basicConstraints=critical,CA:TRUE", "subjectAltName=DNS:two.example",
                        "2.5.29.99=DER:30030101ff"})
          .der,
      0x13);
};

const Made& made() {
  // A function-local static is built on the first call and then shared, so certificate generation
  // runs once per test process.
  static const Made certificates;
  return certificates;
}

velkor::tls::ServerName server_name(std::string_view text) {
  // Unwraps the parse result directly, so each literal given here must parse; the cases below pass
  // plain and trailing-dot DNS names and IPv4 and IPv6 literals.
  return velkor::tls::ServerName::parse(text).value();
}

std::vector<std::string> fetch_ca_events(const test_support::LogCapture& events) {
  std::vector<std::string> lines;
  for (const auto& line : events.lines()) {
    // Keeps only lines tagged with the fetch_ca target, so logging from other modules during
    // inspect does not change the counts asserted below.
    if (line.find(" velkor_provisioning::platform::fetch_ca: ") != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(Inspect, EmptyChainIsNoCertificateWithoutAWarning) {
  const test_support::LogCapture events;
  const auto fetched = inspect({}, server_name("adapter.example"));
  ASSERT_FALSE(fetched.has_value());
  EXPECT_TRUE(fetched.error().is<Error::NoCertificate>());
  EXPECT_EQ(fetched.error().message(), "the server presented no certificate");
  // Checks every captured line, not only the module's, so an empty chain must log nothing at all.
  EXPECT_TRUE(events.lines().empty());
}

TEST(Inspect, OneSelfSignedCaIsLeafAndAnchor) {
  const auto& ca = made().ca;
  const test_support::LogCapture events;
  const std::vector<Der> chain = {ca.der};
  const auto fetched = inspect(chain, server_name("ca.example"));
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message();
  EXPECT_EQ(fetched->thumbprint, openssl_fingerprint(ca.pem));
  // inspect's PEM ends its lines in CRLF, so the file on disk is passed through with_crlf before
  // comparing.
  EXPECT_EQ(fetched->pem, with_crlf(test_support::read_file(ca.pem)));
  EXPECT_EQ(fetched->dns_names, std::vector<std::string>{"ca.example"});
  EXPECT_TRUE(fetched->name_valid);
  EXPECT_TRUE(fetched->anchor_is_ca);
  EXPECT_TRUE(fetch_ca_events(events).empty());
}

TEST(Inspect, LeafAndIntermediateReportTheIntermediateAndTheLeafsNamesInOrder) {
  const auto& m = made();
  const std::vector<Der> chain = {m.leaf.der, m.intermediate.der};
  const auto fetched = inspect(chain, server_name("www.a.example"));
  ASSERT_TRUE(fetched.has_value());
  // The thumbprint is of the last element sent, the intermediate, never of the root that signed
  // it.
  EXPECT_EQ(fetched->thumbprint, openssl_fingerprint(m.intermediate.pem));
  EXPECT_NE(fetched->thumbprint, openssl_fingerprint(m.ca.pem));
  EXPECT_EQ(fetched->pem, with_crlf(test_support::read_file(m.intermediate.pem)));
  // As written: no case change, wildcard kept, an IDNA label not decoded.
  EXPECT_EQ(fetched->dns_names,
            (std::vector<std::string>{"b.example", "*.a.example", "xn--bcher-kva.example"}));
  EXPECT_TRUE(fetched->name_valid);
  EXPECT_TRUE(fetched->anchor_is_ca);
}

TEST(Inspect, ChainEndingInAServerCertificateHasNoCaAndNoWarning) {
  const auto& m = made();
  // server has basicConstraints CA:FALSE and bare has no extensions at all; neither kind of anchor
  // is an error or a warning.
  for (const auto* anchor : {&m.server, &m.bare}) {
    SCOPED_TRACE(anchor->pem.string());
    const test_support::LogCapture events;
    const std::vector<Der> chain = {m.leaf.der, anchor->der};
    const auto fetched = inspect(chain, server_name("b.example"));
    ASSERT_TRUE(fetched.has_value());
    EXPECT_FALSE(fetched->anchor_is_ca);
    EXPECT_EQ(fetched->thumbprint, openssl_fingerprint(anchor->pem));
    EXPECT_TRUE(fetch_ca_events(events).empty());
  }
}

TEST(Inspect, PemTextIsOneBlockOf64CharacterLinesEndedByCrLf) {
  const std::vector<Der> chain = {made().leaf.der};
  // A one-element chain, so the leaf is also the anchor whose PEM is returned.
  const std::string pem = inspect(chain, server_name("b.example"))->pem;
  ASSERT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----\r\n"));
  ASSERT_TRUE(pem.ends_with("\r\n-----END CERTIFICATE-----\r\n"));
  std::vector<std::string> lines;
  // Splits on CRLF; start skips the two-byte terminator, and the empty text after the final CRLF
  // is never pushed.
  for (std::size_t start = 0, end; (end = pem.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    lines.push_back(pem.substr(start, end - start));
  }
  ASSERT_GE(lines.size(), 4u);
  // i starts after the header and stops before the last body line and the footer, so only full
  // base64 lines must be exactly 64 characters.
  for (std::size_t i = 1; i + 2 < lines.size(); ++i)
    EXPECT_EQ(lines[i].size(), 64u) << i;
  EXPECT_LE(lines[lines.size() - 2].size(), 64u);
  EXPECT_EQ(pem.find('\n'), pem.find("\r\n") + 1) << "no line ends in a bare LF";
  std::size_t line_ends = 0;
  for (char c : pem)
    line_ends += c == '\n' ? 1 : 0;
  // Every LF is counted; equality with the CRLF-split line count means each LF belongs to a CRLF,
  // not only the first one checked above.
  EXPECT_EQ(line_ends, lines.size());
}

TEST(Inspect, AnchorThatIsNoCertificateStillHasThumbprintAndPem) {
  // The SHA-256 of these bytes begins with the bytes 0A and FF.
  const std::string text = "not a certificate 67073";
  const Der anchor(text.begin(), text.end());
  const test_support::LogCapture events;
  const std::vector<Der> chain = {made().leaf.der, anchor};
  const auto fetched = inspect(chain, server_name("b.example"));
  ASSERT_TRUE(fetched.has_value());
  // Uppercase hex pairs joined by colons, 32 pairs; the leading 0A shows that a byte below 0x10
  // keeps its leading zero.
  EXPECT_EQ(fetched->thumbprint,
            "0A:FF:FE:F5:5D:DC:1A:71:05:03:53:9D:6D:73:74:3C:DB:A1:CE:DC:8D:72:82:13:5F:59:EF:75:"
            "1E:C4:D8:E2");
  // Raw bytes are still wrapped as PEM: 23 input bytes give 32 base64 characters with one '=' pad,
  // under 64, so one body line.
  EXPECT_EQ(fetched->pem,
            "-----BEGIN CERTIFICATE-----\r\nbm90IGEgY2VydGlmaWNhdGUgNjcwNzM=\r\n"
            "-----END CERTIFICATE-----\r\n");
  // An anchor that does not parse counts as no CA, while name_valid still comes from the leaf,
  // which parses.
  EXPECT_FALSE(fetched->anchor_is_ca);
  EXPECT_TRUE(fetched->name_valid);
  const auto warnings = fetch_ca_events(events);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(
      warnings[0].starts_with("WARN velkor_provisioning::platform::fetch_ca: cannot parse "
                              "the adapter's anchor error="))
      << warnings[0];
}

// Warning prefixes; the parser's error text after error= varies, except in the duplicate-extension
// case, where the whole message is fixed.
constexpr std::string_view kNamesUnparsed =
    "WARN velkor_provisioning::platform::fetch_ca: cannot parse the adapter certificate for its "
    "names error=";
constexpr std::string_view kAnchorUnparsed =
    "WARN velkor_provisioning::platform::fetch_ca: cannot parse the adapter's anchor error=";
constexpr std::string_view kNamesUnread =
    "WARN velkor_provisioning::platform::fetch_ca: cannot read the adapter certificate's names "
    "error=Duplicate extension in X.509 certificate.";

// A chain and what it gives besides its thumbprint and PEM text; the warnings are the starts of
// the module's events, in order.
struct FactsCase {
  const char* label;
  std::vector<Der> chain;
  const char* name;
  std::vector<std::string> dns_names;
  bool name_valid;
  bool anchor_is_ca;
  // Each entry is a prefix matched with starts_with against the module event at the same index.
  std::vector<std::string_view> warnings;
};

void expect_facts(const FactsCase& c) {
  SCOPED_TRACE(c.label);
  const test_support::LogCapture events;
  const auto fetched = inspect(c.chain, server_name(c.name));
  // A fatal assertion inside a void helper leaves only the helper, so the caller's loop still runs
  // the next case.
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(fetched->dns_names, c.dns_names);
  EXPECT_EQ(fetched->name_valid, c.name_valid);
  EXPECT_EQ(fetched->anchor_is_ca, c.anchor_is_ca);
  const auto warnings = fetch_ca_events(events);
  // The count must match exactly before the pairwise prefix check, so an extra or missing warning
  // fails the case.
  ASSERT_EQ(warnings.size(), c.warnings.size());
  for (std::size_t i = 0; i < warnings.size(); ++i)
    EXPECT_TRUE(warnings[i].starts_with(c.warnings[i])) << warnings[i];
}

TEST(Inspect, LeafThatDoesNotParseHasNoNamesAndIsNotValid) {
  const std::string text = "not a certificate either";
  const Der garbage(text.begin(), text.end());
  // With a CA behind the garbage, only the names step warns and anchor_is_ca stays true.
  const FactsCase cases[] = {
      {"with a CA", {garbage, made().ca.der}, "ca.example", {}, false, true, {kNamesUnparsed}},
      // Leaf and anchor at once: each step warns of it in its own words.
      {"alone", {garbage}, "ca.example", {}, false, false, {kNamesUnparsed, kAnchorUnparsed}},
  };
  for (const auto& c : cases)
    expect_facts(c);
}

// GnuTLS refuses a certificate that repeats an extension, so such a leaf is valid for no name;
// its names and its CA flag are read all the same unless the extension repeated is theirs.
TEST(Inspect, OneCertificateThatRepeatsAnExtensionIsValidForNoName) {
  const auto& m = made();
  // two_names loses its names with a warning but is_ca still sees CA:TRUE; two_constraints keeps
  // its names and silently loses its CA flag.
  const FactsCase cases[] = {
      {"two subjectAltName", {m.two_names}, "first.example", {}, false, true, {kNamesUnread}},
      {"two basicConstraints",
       {m.two_constraints},
       "two.example",
       {"two.example"},
       false,
       false,
       {}},
  };
  for (const auto& c : cases)
    expect_facts(c);
}

TEST(Inspect, NameValidityIsTheWebPkiCheckOfTheLeafsNames) {
  const auto& m = made();
  struct Case {
    const Der& leaf;
    const char* name;
    bool valid;
  };
  const Case cases[] = {
      {m.leaf.der, "b.example", true},
      {m.leaf.der, "B.Example", true},
      {m.leaf.der, "b.example.", true},
      {m.leaf.der, "www.a.example", true},
      {m.leaf.der, "a.example", false},
      {m.leaf.der, "x.www.a.example", false},
      {m.leaf.der, "c.example", false},  // only a URI
      {m.leaf.der, "192.0.2.1", true},
      {m.leaf.der, "192.0.2.2", false},
      {m.addresses.der, "192.0.2.7", true},
      {m.addresses.der, "2001:db8::7", true},
      {m.addresses.der, "2001:db8::8", false},
      {m.addresses.der, "addresses", false},
      // The common name does not count.
      {m.bare.der, "bare.example", false},
  };
  for (const auto& c : cases) {
    // Every leaf is paired with the same CA, so only the leaf's names vary between cases.
    const std::vector<Der> chain = {c.leaf, m.ca.der};
    const auto fetched = inspect(chain, server_name(c.name));
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ(fetched->name_valid, c.valid) << c.name;
  }
}

TEST(DnsNames, MissingSubjectAltNameIsEmptyWithoutAWarning) {
  const test_support::LogCapture events;
  // Empty with no warning both when the extension is absent and when it holds only IP entries.
  EXPECT_TRUE(dns_names(made().bare.der).empty());
  EXPECT_TRUE(dns_names(made().addresses.der).empty());
  EXPECT_TRUE(fetch_ca_events(events).empty());
}

TEST(DnsNames, TwoSubjectAltNameExtensionsAreUnreadableWithOneWarning) {
  const test_support::LogCapture events;
  EXPECT_TRUE(dns_names(made().two_names).empty());
  EXPECT_EQ(
      fetch_ca_events(events),
      std::vector<std::string>{"WARN velkor_provisioning::platform::fetch_ca: cannot read the "
                               "adapter certificate's names error=Duplicate extension in "
                               "X.509 certificate."});
}

TEST(DnsNames, AnotherRepeatedExtensionLeavesTheNamesReadable) {
  const test_support::LogCapture events;
  // Only a repeated subjectAltName hides the names; repeated basicConstraints leaves them
  // readable.
  EXPECT_EQ(dns_names(made().two_constraints), std::vector<std::string>{"two.example"});
  EXPECT_TRUE(fetch_ca_events(events).empty());
}

TEST(IsCa, TwoBasicConstraintsExtensionsAreNoCaWithoutAWarning) {
  const test_support::LogCapture events;
  // A repeated basicConstraints gives false silently, although the first copy says CA.
  EXPECT_FALSE(is_ca(made().two_constraints));
  // A repeat of another extension does not hide the CA flag.
  EXPECT_TRUE(is_ca(made().two_names));
  EXPECT_TRUE(fetch_ca_events(events).empty());
}

}  // namespace
}  // namespace velkor_provisioning::platform::fetch_ca
