/*
 * Checks the wizard's answer parsers: parse<T> for required answers, which trims surrounding
 * blanks and rejects an empty answer, and optional<T>, which turns a blank answer into no value.
 * outcome renders success and failure as one string, so each table compares a single column.
 */
#include <gtest/gtest.h>

#include "test_support/locale.hpp"
#include "wizard/parse.hpp"

namespace marlisk::wizard {
namespace {

using test_support::LocaleGuard;
// English text of the blank-answer error; the last test shows it is translated per locale.
constexpr std::string_view kEmpty = "This field cannot be empty";
constexpr std::string_view kUuid = "4a2d87ee-1dcd-4032-8483-bfe708c20471";

// The value as text, or the message prefixed with "! ".
template <class T, class Show>
std::string outcome(const std::expected<T, std::string>& parsed, Show show) {
  // The "! " prefix keeps a parsed value from being confused with an error message.
  return parsed ? show(*parsed) : "! " + parsed.error();
}

// Ports run from 1 to 65535. A leading plus and leading zeros are accepted, while zero, 65536, a
// minus sign and inner blanks are not. A blank answer gives the empty-field message rather than a
// number error.
TEST(WizardParse, Port) {
  const struct {
    std::string answer;
    std::string expected;
  } cases[] = {
      {" 8443\t", "8443"},
      {"\u00a08443\u3000", "8443"},  // Unicode blanks as well
      {"+80", "80"},
      {"0080", "80"},
      {"65535", "65535"},
      {"0", "! number would be zero for non-zero type"},
      {"65536", "! number too large to fit in target type"},
      {"-1", "! invalid digit found in string"},
      {"80a", "! invalid digit found in string"},
      {"+", "! invalid digit found in string"},
      {"8 443", "! invalid digit found in string"},
      {"", "! " + std::string(kEmpty)},
      {"  \t ", "! " + std::string(kEmpty)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(parse<Port>(c.answer), [](Port p) { return std::to_string(p); }), c.expected)
        << '"' << c.answer << '"';
  }
}

// Hyphenated, unhyphenated, braced and urn forms in either case all come out as the lower-case
// hyphenated id, and the nil id is refused in both spellings; in the bad-character case the g is
// the 36th character of the trimmed answer.
TEST(WizardParse, ProbeId) {
  const std::string id(kUuid);
  const struct {
    std::string answer;
    std::string expected;
  } cases[] = {
      {id, id},
      {"  4A2D87EE-1DCD-4032-8483-BFE708C20471 ", id},
      {"4a2d87ee1dcd40328483bfe708c20471", id},
      {"{4a2d87ee-1dcd-4032-8483-bfe708c20471}", id},
      {"urn:uuid:4a2d87ee-1dcd-4032-8483-bfe708c20471", id},
      {"00000000000000000000000000000000", "! the probe id must not be the nil UUID"},
      {"00000000-0000-0000-0000-000000000000", "! the probe id must not be the nil UUID"},
      // Positions count from the trimmed answer.
      {"  4a2d87ee-1dcd-4032-8483-bfe708c2047g", "! invalid character: found `g` at 36"},
      {"4a2d87ee-1dcd-4032-8483bfe708c20471", "! invalid group count: expected 5, found 4"},
      {"4a2d87e-1dcd-4032-8483-bfe708c204711",
       "! invalid group length in group 0: expected 8, found 7"},
      {"4a2d87ee", "! invalid length: found 8"},
      {" ", "! " + std::string(kEmpty)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(parse<ProbeIdAnswer>(c.answer),
                      [](const ProbeIdAnswer& a) { return a.id.to_string(); }),
              c.expected)
        << '"' << c.answer << '"';
  }
}

// Host answers are trimmed, bracketed IPv6 passes, and a port or an unbracketed IPv6 address is
// refused with a message saying how to write it; paths keep inner spaces but lose the surrounding
// blanks and newline.
TEST(WizardParse, AddressAndPath) {
  const auto host = [](std::string_view answer) {
    return outcome(parse<velkor_config::Host>(answer),
                   [](const velkor_config::Host& h) { return h.as_str(); });
  };
  EXPECT_EQ(host(" quarn.example "), "quarn.example");
  EXPECT_EQ(host("[fd00::1]"), "[fd00::1]");
  EXPECT_EQ(host("quarn.example:23563"),
            "! \"quarn.example:23563\" includes a port: use \"quarn.example\" and set the port "
            "separately");
  EXPECT_EQ(host("fd00::1"), "! \"fd00::1\" is an IPv6 address: write it in brackets, [fd00::1]");
  EXPECT_EQ(host(""), "! " + std::string(kEmpty));

  const auto path = [](std::string_view answer) {
    return outcome(parse<std::filesystem::path>(answer),
                   [](const std::filesystem::path& p) { return p.string(); });
  };
  EXPECT_EQ(path("  /etc/quarn ca.pem\n"), "/etc/quarn ca.pem");
  EXPECT_EQ(path("\t"), "! " + std::string(kEmpty));
}

// Only the ends are trimmed, so inner double spaces stay; a blank answer is no value rather than
// an error, while a non-blank answer must still parse, which is why IP addresses fail as DNS
// names.
TEST(WizardOptional, BlankIsNoValueAndTextIsTrimmed) {
  const auto text = [](std::string_view answer) {
    return outcome(optional<std::string>(answer),
                   [](const auto& v) { return v ? "<" + *v + ">" : std::string("none"); });
  };
  EXPECT_EQ(text("   "), "none");
  EXPECT_EQ(text(""), "none");
  EXPECT_EQ(text("  Probe  Berlin 1 "), "<Probe  Berlin 1>");
  EXPECT_EQ(text(" AB:CD "), "<AB:CD>");

  const auto server_name = [](std::string_view answer) {
    return outcome(optional<velkor_config::DnsName>(answer),
                   [](const auto& v) { return v ? "<" + v->as_str() + ">" : std::string("none"); });
  };
  EXPECT_EQ(server_name(" "), "none");
  EXPECT_EQ(server_name(" adapter.example "), "<adapter.example>");
  EXPECT_EQ(server_name("10.0.0.1"), "! \"10.0.0.1\" is an IP address, not a DNS name");
  EXPECT_EQ(server_name(" fd00::1 "), "! \"fd00::1\" is an IP address, not a DNS name");
  EXPECT_EQ(server_name("bad name"), "! \"bad name\" is not a valid DNS name");
}

// The message is looked up when the parse fails, so the German guard changes it.
TEST(WizardParse, EmptyAnswerMessageFollowsTheCurrentLocale) {
  const LocaleGuard german("de-DE");
  EXPECT_EQ(parse<Port>(" ").error(), "Dieses Feld darf nicht leer sein");
}

}  // namespace
}  // namespace marlisk::wizard
