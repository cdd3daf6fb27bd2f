/*
 * Table-driven tests of Host::from_str and DnsName::from_str cover both what they accept and the
 * exact message of each refusal. Further tests cover AdapterAddress's text form and the debug form
 * of the address errors. The two outcome helpers turn a parse into its message, or "" on success.
 * On success they also require that the parsed value keeps the input text unchanged.
 */
#include "velkor_config/address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velkor_config {
namespace {

// The message of a refused host, or "" for a text that is a host.
std::string host_outcome(std::string_view text) {
  const auto host = Host::from_str(text);
  if (!host) return host.error().message();
  // Case and a trailing dot are kept too, so "ADAPTER.Example." reads back exactly as written.
  EXPECT_EQ(host->as_str(), text) << "a host is held exactly as written";
  return "";
}

// Works like host_outcome, for DnsName.
std::string dns_name_outcome(std::string_view text) {
  const auto name = DnsName::from_str(text);
  if (!name) return name.error().message();
  EXPECT_EQ(name->as_str(), text);
  return "";
}

// The name is 63+1+63+1+63+1+61 = 253 characters, which is accepted. Appending one more 'd' gives
// 254, which is refused.
const std::string kName253 = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                             std::string(63, 'c') + "." + std::string(61, 'd');
// The first label is 63 characters and is accepted. Prefixing "x" makes it 64, which is refused.
const std::string kLabel63 = std::string(63, 'x') + ".example";

// Accepted names include upper case, a trailing dot, a leading underscore or digit, and a final
// label that is not all digits. Accepted addresses include IPv4 edge values and bracketed IPv6,
// which may be upper case, compressed at either end, or end in an embedded IPv4 address.
TEST(Host, AcceptsNamesAndAddressesAsWritten) {
  const struct {
    std::string text;
    bool is_ip;
  } cases[] = {
      {"adapter.example", false},
      {"ADAPTER.Example.", false},
      {"localhost", false},
      {"_srv.adapter.example", false},
      {"1adapter.example", false},
      {"1.example", false},
      {"a-b.example", false},
      {kName253, false},
      {kLabel63, false},
      {"192.0.2.7", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"[fd00::1]", true},
      {"[::ffff:192.0.2.7]", true},
      {"[::]", true},
      {"[FD00:0:0:0:0:0:0:1]", true},
      {"[1:2:3:4:5:6:7::]", true},
      {"[::2:3:4:5:6:7:8]", true},
      {"[1:2:3:4:5:6:192.0.2.7]", true},
  };
  for (const auto& c : cases) {
    const auto host = Host::from_str(c.text);
    // ASSERT rather than EXPECT, because host-> on a refusal would read a missing value.
    ASSERT_TRUE(host.has_value()) << c.text << ": " << host.error().message();
    EXPECT_EQ(host->as_str(), c.text);
    EXPECT_EQ(host->is_ip(), c.is_ip) << c.text;
  }
}

// The port rules shown: a suffix of digits, with an optional leading plus and leading zeros, whose
// value is at most 65535, makes "includes a port". A suffix of 65536, an empty suffix, a sign
// only, a negative number or letters makes the whole text invalid. Unbracketed text that parses as
// IPv6 is always reported as needing brackets, even when it could be read as an address and a
// port.
TEST(Host, RefusesWithTheMessageOfEachVariant) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", R"("" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {"fd00::1", R"("fd00::1" is an IPv6 address: write it in brackets, [fd00::1])"},
      // An IPv6 address wins over the reading as address and port.
      {"fd00::1:443", R"("fd00::1:443" is an IPv6 address: write it in brackets, [fd00::1:443])"},
      {"::", R"("::" is an IPv6 address: write it in brackets, [::])"},
      {"adapter.example:23563",
       R"("adapter.example:23563" includes a port: use "adapter.example" and set the port separately)"},
      {"[fd00::1]:443",
       R"("[fd00::1]:443" includes a port: use "[fd00::1]" and set the port separately)"},
      {"192.0.2.7:443",
       R"("192.0.2.7:443" includes a port: use "192.0.2.7" and set the port separately)"},
      {"adapter.example:0",
       R"("adapter.example:0" includes a port: use "adapter.example" and set the port separately)"},
      {"adapter.example:+80",
       R"("adapter.example:+80" includes a port: use "adapter.example" and set the port separately)"},
      {"adapter.example:065535",
       R"("adapter.example:065535" includes a port: use "adapter.example" and set the port separately)"},
      {"adapter.example:65536",
       R"("adapter.example:65536" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {"adapter.example:",
       R"("adapter.example:" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {"adapter.example:+",
       R"("adapter.example:+" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {"adapter.example:-5",
       R"("adapter.example:-5" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {"adapter.example:x",
       R"("adapter.example:x" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      // The head before the port must be a host by itself, not one with a port of its own.
      {"adapter.example:1:2",
       R"("adapter.example:1:2" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {"fd00::1%eth0",
       R"("fd00::1%eth0" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {"[fd00::1]x", R"("[fd00::1]x" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {"[adapter.example]",
       R"("[adapter.example]" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {"[192.0.2.7]",
       R"("[192.0.2.7]" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {"[]", R"("[]" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {"192.0.2.07", R"("192.0.2.07" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {"256.0.0.1", R"("256.0.0.1" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {"1.2.3.4.5", R"("1.2.3.4.5" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {"example.1", R"("example.1" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {"-adapter.example",
       R"("-adapter.example" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {"adapter-.example",
       R"("adapter-.example" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {"adapter..example",
       R"("adapter..example" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {".adapter.example",
       R"(".adapter.example" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {"adapter.example..",
       R"("adapter.example.." is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {".", R"("." is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {"adapter example",
       R"("adapter example" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {"b\xc3\xbc"
       "cher.example",
       R"("bücher.example" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {"a\tb", R"("a\tb" is not a DNS name, IPv4 address or IPv6 address in brackets)"},
      {kName253 + "d",
       "\"" + kName253 + "d\" is not a DNS name, IPv4 address or IPv6 address in brackets"},
      {"x" + kLabel63,
       "\"x" + kLabel63 + "\" is not a DNS name, IPv4 address or IPv6 address in brackets"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host_outcome(c.text), c.message) << c.text;
}

// Inside brackets an address needs exactly eight groups, or a single "::" that replaces at least
// one group. Groups have at most four hex digits. An embedded IPv4 address may only come last and
// must have no leading zeros. No prefix length, zone, spaces or nested brackets are allowed.
TEST(Host, ChecksIpv6SyntaxInsideBrackets) {
  const struct {
    std::string_view text;
    bool accepted;
  } cases[] = {
      {"[1:2:3:4:5:6:7:8]", true},
      {"[::1.2.3.4]", true},
      {"[abcd::ef01]", true},
      {"[1:2:3:4:5:6:7:8:9]", false},
      {"[1:2:3:4:5:6:7]", false},
      {"[1:2:3:4:5:6:7:8::]", false},  // "::" stands for at least one group
      {"[::1:2:3:4:5:6:7:8]", false},
      {"[1::2::3]", false},
      {"[:::]", false},
      {"[:1::]", false},
      {"[1::2:]", false},
      {"[12345::]", false},
      {"[::g]", false},
      {"[::1.2.3.04]", false},
      {"[1.2.3.4::]", false},
      {"[::1.2.3.4:5]", false},
      {"[fd00::1/64]", false},
      {"[ fd00::1]", false},
      {"[[fd00::1]]", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Host::from_str(c.text).has_value(), c.accepted) << c.text;
}

// DnsName gives IP addresses, including unbracketed IPv6, their own "is an IP address" message.
// Brackets, ports, bad IPv4 forms and other syntax are simply "not a valid DNS name".
TEST(DnsName, AcceptsNamesAndRefusesAddressesAndBadSyntax) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"adapter.example", ""},
      {"adapter.example.", ""},
      {"_srv.Adapter.example", ""},
      {kName253, ""},
      {"192.0.2.7", R"("192.0.2.7" is an IP address, not a DNS name)"},
      {"fd00::1", R"("fd00::1" is an IP address, not a DNS name)"},
      {"::ffff:192.0.2.7", R"("::ffff:192.0.2.7" is an IP address, not a DNS name)"},
      {"adapter_1.example-", R"("adapter_1.example-" is not a valid DNS name)"},
      {"[fd00::1]", R"("[fd00::1]" is not a valid DNS name)"},
      {"192.0.2.07", R"("192.0.2.07" is not a valid DNS name)"},
      {"256.0.0.1", R"("256.0.0.1" is not a valid DNS name)"},
      {"adapter.example:443", R"("adapter.example:443" is not a valid DNS name)"},
      {"", R"("" is not a valid DNS name)"},
      {"a\"b", R"("a\"b" is not a valid DNS name)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dns_name_outcome(c.text), c.message) << c.text;
}

// Only an IPv6 host is bracketed. The fmt formatter produces the same text as to_string.
TEST(AdapterAddress, BracketsAnIpv6Host) {
  EXPECT_EQ((AdapterAddress{"fd00::1", 23563}).to_string(), "[fd00::1]:23563");
  EXPECT_EQ((AdapterAddress{"192.0.2.7", 1}).to_string(), "192.0.2.7:1");
  EXPECT_EQ(fmt::format("{}", AdapterAddress{"adapter.example", 23563}), "adapter.example:23563");
}

// The debug form shows the variant name and its fields. Field values are quoted with escapes, so a
// quote and a line feed appear as \" and \n.
TEST(AddressErrors, DeveloperFormNamesVariantAndQuotedFields) {
  EXPECT_EQ(Host::from_str("a b").error().debug(), R"(Invalid { value: "a b" })");
  EXPECT_EQ(Host::from_str("::1").error().debug(), R"(UnbracketedIpv6 { value: "::1" })");
  EXPECT_EQ(Host::from_str("[::1]:80").error().debug(),
            R"(WithPort { value: "[::1]:80", host: "[::1]" })");
  EXPECT_EQ(DnsName::from_str("10.0.0.1").error().debug(), R"(IpAddress { value: "10.0.0.1" })");
  EXPECT_EQ(DnsName::from_str("x\"\n").error().debug(), R"(Invalid { value: "x\"\n" })");
}

}  // namespace
}  // namespace velkor_config
