/*
 * Tests how log filter text is parsed and applied. parse_level_filter turns a level name or digit
 * into a LevelFilter. parse_directive splits one piece into an optional target, an optional span
 * with field matches, and a level, and refuses malformed pieces with a message. parse_directives
 * cuts a comma-separated list into directives plus notices for the pieces it refused. Filter then
 * decides per event by target prefix, where a later directive for the same target replaces an
 * earlier one and span directives stay apart.
 */
#include "support/log/filter.hpp"

#include <gtest/gtest.h>

namespace support::log {
namespace {

// Level names must match exactly apart from case, and digits run from 0 for Off to 5 for Trace. So
// "6" and "10" lie past the range, and a leading blank, a longer word or a shorter word all fail.
TEST(LevelFilterText, AcceptsNamesInAnyCaseAndDigits) {
  EXPECT_EQ(parse_level_filter("off"), LevelFilter::Off);
  EXPECT_EQ(parse_level_filter("WARN"), LevelFilter::Warn);
  EXPECT_EQ(parse_level_filter("Debug"), LevelFilter::Debug);
  EXPECT_EQ(parse_level_filter("0"), LevelFilter::Off);
  EXPECT_EQ(parse_level_filter("3"), LevelFilter::Info);
  EXPECT_EQ(parse_level_filter("5"), LevelFilter::Trace);
  for (auto text : {"", "6", "warning", "10", " info", "inf"}) {
    EXPECT_EQ(parse_level_filter(text), std::nullopt) << text;
  }
}

TEST(Directive, ParsesLevelTargetAndTargetWithLevel) {
  // A piece that reads as a level sets the level for every target, and any other word becomes a
  // target at Trace. Text before '=' is always a target, so "warn=info" targets "warn", and an
  // empty level after '=' still means Trace.
  const struct {
    std::string_view piece;
    std::optional<std::string> target;
    LevelFilter level;
  } cases[] = {
      {"info", std::nullopt, LevelFilter::Info},
      {"OFF", std::nullopt, LevelFilter::Off},
      {"2", std::nullopt, LevelFilter::Warn},
      {"marlisk", "marlisk", LevelFilter::Trace},
      {"marlisk::wizard=debug", "marlisk::wizard", LevelFilter::Debug},
      {"velkor-x=ERROR", "velkor-x", LevelFilter::Error},
      {"a_b=4", "a_b", LevelFilter::Debug},
      {"warn=info", "warn", LevelFilter::Info},
      {"marlisk=", "marlisk", LevelFilter::Trace},
  };
  for (const auto& c : cases) {
    const auto directive = parse_directive(c.piece);
    ASSERT_TRUE(directive) << c.piece << ": " << directive.error().message();
    EXPECT_EQ(directive->target, c.target) << c.piece;
    EXPECT_EQ(directive->level, c.level) << c.piece;
    // None of these pieces has a bracket, so none yields a span.
    EXPECT_FALSE(directive->span) << c.piece;
  }
}

TEST(Directive, KeepsSpanAndFieldFilters) {
  // Brackets after the target hold a span name and, in braces, comma-separated fields, each with
  // an optional regular expression after '='. The doubled backslashes are C++ escapes, so the
  // stored pattern has single ones.
  const auto directive = parse_directive("velkor[connect{remote=^10\\.0\\..*,tries}]=debug");
  ASSERT_TRUE(directive) << directive.error().message();
  EXPECT_EQ(directive->target, "velkor");
  ASSERT_TRUE(directive->span);
  EXPECT_EQ(directive->span->name, "connect");
  const std::vector<FieldMatch> fields{{"remote", "^10\\.0\\..*"}, {"tries", std::nullopt}};
  EXPECT_EQ(directive->span->fields, fields);
  EXPECT_EQ(directive->level, LevelFilter::Debug);

  // Target and span name may both be empty, and a missing level means Trace.
  const auto span_only = parse_directive("[{path}]");
  ASSERT_TRUE(span_only) << span_only.error().message();
  EXPECT_EQ(span_only->target, std::nullopt);
  EXPECT_EQ(span_only->span->name, "");
  EXPECT_EQ(span_only->level, LevelFilter::Trace);
}

TEST(Directive, RefusesMalformedPieces) {
  // Each piece breaks one rule: no target before '=', an unknown level, blanks at either end or
  // inside, a '/' in the target, an unclosed bracket or brace, a pattern that does not compile, an
  // empty field name, text after ']', and a second '='.
  for (auto piece :
       {"=info", "marlisk=verbose", "marlisk=debug ", " marlisk", "a b", "a/b=info", "t[span=info",
        "t[span{f=1]=info", "t[{f=(}]=info", "t[{=1}]", "t[x]y", "t=info=debug"}) {
    const auto directive = parse_directive(piece);
    ASSERT_FALSE(directive) << piece;
    // A refusal always carries a message for the notice.
    EXPECT_FALSE(directive.error().message().empty()) << piece;
  }
}

TEST(Directive, RefusesFieldPatternsTooLongToCompile) {
  // The variable is the user's to set; a pattern as long as the environment allows must be
  // refused with a notice, not crash the program while it is checked.
  const auto long_pattern = parse_directive("t[{f=" + std::string(120000, 'a') + "}]=info");
  // The message names the field whose pattern was refused.
  ASSERT_FALSE(long_pattern);
  EXPECT_NE(long_pattern.error().message().find("field `f`"), std::string::npos)
      << long_pattern.error().message();

  // Fifty thousand nested groups test depth rather than length; only the refusal is checked here.
  const auto deep =
      parse_directive("t[{f=" + std::string(50000, '(') + std::string(50000, ')') + "}]=info");
  EXPECT_FALSE(deep);

  // A thousand-character pattern is still accepted, so the length limit lies between these two
  // sizes.
  const auto fits = parse_directive("t[{f=" + std::string(1000, 'a') + "}]=info");
  EXPECT_TRUE(fits) << fits.error().message();

  // The compiler would overflow reading a back-reference or repeat count this long; nineteen
  // digits are already refused anywhere.
  const std::string digits(40, '7');
  // The digit limit applies alike to a back-reference, to a counted repeat and to a run of digits
  // in plain text.
  for (const std::string& piece :
       {"t[{f=(a)\\" + digits + "}]=info", "t[{f=a{" + digits + "}]=info",
        std::string("t[{f=id 1234567890123456789}]=info")}) {
    const auto directive = parse_directive(piece);
    ASSERT_FALSE(directive) << piece;
    EXPECT_NE(directive.error().message().find("more than 18 digits"), std::string::npos)
        << directive.error().message();
  }
  // Eighteen digits is the boundary that is still accepted.
  const auto eighteen = parse_directive("t[{f=id 123456789012345678}]=info");
  EXPECT_TRUE(eighteen) << eighteen.error().message();
}

TEST(DirectiveList, SkipsEmptyPiecesAndReportsUnparsableOnes) {
  // Leading, doubled and trailing commas make empty pieces that are skipped without a notice. Only
  // "marlisk=loud" is refused, which leaves the directives info and velkor=debug, in that order.
  const auto list = parse_directives(",info,,marlisk=loud,velkor=debug,");
  ASSERT_EQ(list.directives.size(), 2U);
  EXPECT_EQ(list.directives[0].level, LevelFilter::Info);
  EXPECT_EQ(list.directives[1].target, "velkor");
  ASSERT_EQ(list.notices.size(), 1U);
  EXPECT_TRUE(list.notices[0].starts_with("ignoring `marlisk=loud`: ")) << list.notices[0];

  // A regular expression with a ',' is cut at it like any other piece.
  const auto cut = parse_directives("t[{f=a{1,2}}]=info");
  EXPECT_TRUE(cut.directives.empty());
  EXPECT_EQ(cut.notices.size(), 2U);
}

// Builds a Filter from the parsed directives and drops any notices.
Filter filter_of(std::string_view text) {
  return Filter(parse_directives(text).directives);
}

TEST(Filter, MostSpecificMatchingTargetDecides) {
  // Among the directives whose target is a prefix of the event's target, the longest decides.
  // "velkor::tlsx" falls under velkor::tls=off, so even Error is off, while "velkor::transport"
  // falls back to velkor=info, so Debug is off. Targets no directive names use the target-less
  // warn.
  const auto filter = filter_of("warn,velkor=info,velkor::tls=off,velkor::tls::native=trace");
  const struct {
    Level level;
    std::string_view target;
    bool enabled;
  } cases[] = {
      {Level::Warn, "anything", true},
      {Level::Info, "anything", false},
      {Level::Info, "velkor", true},
      {Level::Debug, "velkor::transport", false},
      {Level::Info, "velkorish", true},  // the target is a plain prefix
      {Level::Error, "velkor::tls", false},
      {Level::Error, "velkor::tlsx", false},
      {Level::Trace, "velkor::tls::native", true},
      {Level::Info, "velkor_config", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter.enabled(c.level, c.target), c.enabled) << name(c.level) << " " << c.target;
  }
}

TEST(Filter, DisablesEventsNoDirectiveMatches) {
  // Without a target-less directive there is no fallback level, so unmatched targets are off; an
  // empty Filter enables nothing.
  const auto filter = filter_of("marlisk=trace");
  EXPECT_TRUE(filter.enabled(Level::Trace, "marlisk::cli"));
  EXPECT_FALSE(filter.enabled(Level::Error, "velkor"));
  EXPECT_FALSE(Filter().enabled(Level::Error, "marlisk"));
}

TEST(Filter, LaterDirectiveForTheSameTargetReplacesTheEarlier) {
  // a=error replaces a=trace and warn replaces info, which leaves two directives. So "a" is off
  // below Error, and any other target is on from Warn.
  auto filter = filter_of("a=trace,info,a=error,warn");
  EXPECT_EQ(filter.directives().size(), 2U);
  EXPECT_FALSE(filter.enabled(Level::Warn, "a"));
  EXPECT_FALSE(filter.enabled(Level::Info, "b"));
  EXPECT_TRUE(filter.enabled(Level::Warn, "b"));

  // add follows the same rule and replaces a=error; as a prefix, a=debug also covers "a::b".
  filter.add(*parse_directive("a=debug"));
  EXPECT_TRUE(filter.enabled(Level::Debug, "a::b"));
}

TEST(Filter, SpanDirectivesNeverEnableEventsOutsideSpans) {
  // Span directives are never merged, not even the two for target "a", and none applies to an
  // event checked by target and level alone.
  auto filter = filter_of("a[s]=trace,a[{f}]=trace,[s]=trace");
  EXPECT_EQ(filter.directives().size(), 3U);
  EXPECT_FALSE(filter.enabled(Level::Error, "a"));
  // Nor does one hide what a plain directive for the same target allows; neither replaces the
  // other.
  filter.add(*parse_directive("a=warn"));
  // A plain directive for the same target is added next to the span ones rather than replacing
  // them.
  EXPECT_EQ(filter.directives().size(), 4U);
  EXPECT_TRUE(filter.enabled(Level::Warn, "a"));
  EXPECT_FALSE(filter.enabled(Level::Info, "a"));
}

}  // namespace
}  // namespace support::log
