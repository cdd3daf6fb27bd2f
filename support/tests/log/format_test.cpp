/*
 * Checks how one log event becomes a text line: a UTC time with microseconds, the level
 * right-aligned in five columns, the target and a colon, the message, then name=value fields
 * separated by blanks, and a newline. With colour on, the level and each field name are wrapped in
 * SGR sequences; with it off, no escape byte appears. FormatSubscriber joins a Filter to a
 * descriptor and writes only the events the filter enables.
 */
#include "support/log/format.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace support::log {
namespace {

using std::chrono::system_clock;

// 2024-02-29T23:59:58.000042Z
const auto kTime =
    system_clock::time_point(std::chrono::seconds(1709251198)) + std::chrono::microseconds(42);

TEST(LogLine, ShowsTimeLevelTargetMessageAndFields) {
  const Field fields[] = {{"path", "/tmp/a b.toml"}, {"error", "Permission denied (os error 13)"}};
  // Field values are written as they are, without quoting, even when they hold blanks.
  const Event event{Level::Warn, "velkor_provisioning::platform::files", "write failed", fields};
  EXPECT_EQ(format_line(event, kTime, false),
            "2024-02-29T23:59:58.000042Z  WARN velkor_provisioning::platform::files: write failed "
            "path=/tmp/a b.toml error=Permission denied (os error 13)\n");

  EXPECT_EQ(format_line(Event{Level::Error, "m", "boom", {}}, kTime, false),
            "2024-02-29T23:59:58.000042Z ERROR m: boom\n");
  // With an empty message the fields follow the colon's blank directly. The time takes 27
  // characters, "  INFO" 6 and " m: " 4, so the first 40 characters end at "pat" with no doubled
  // blank. The zero time point prints as the epoch.
  EXPECT_EQ(format_line(Event{Level::Info, "m", "", fields}, system_clock::time_point(), false)
                .substr(0, 40),
            "1970-01-01T00:00:00.000000Z  INFO m: pat");
}

TEST(LogLine, ColoursOnlyWhenAsked) {
  const Field fields[] = {{"path", "p"}};
  const Event event{Level::Error, "m", "boom", fields};
  const auto coloured = format_line(event, kTime, true);
  EXPECT_NE(coloured.find("\x1b[31mERROR\x1b[0m"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\x1b[3mpath\x1b[0m"), std::string::npos) << coloured;
  EXPECT_EQ(format_line(event, kTime, false).find('\x1b'), std::string::npos);
}

TEST(FormatSubscriber, WritesOnlyWhatTheFilterLetsThrough) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The subscriber writes to the pipe's write end. Closing that end here after the write lets the
  // read below see everything written so far.
  FormatSubscriber subscriber(Filter(parse_directives("a=info").directives), fds[1], false);
  EXPECT_TRUE(subscriber.enabled(Level::Info, "a::b"));
  EXPECT_FALSE(subscriber.enabled(Level::Debug, "a"));
  subscriber.write(Event{Level::Info, "a::b", "hello", {}});
  ::close(fds[1]);
  std::string out(256, '\0');
  // A single read is enough for one short line. Only the end is compared because the time changes
  // from run to run.
  const auto n = ::read(fds[0], out.data(), out.size());
  ::close(fds[0]);
  ASSERT_GT(n, 0);
  out.resize(static_cast<std::size_t>(n));
  EXPECT_TRUE(out.ends_with("  INFO a::b: hello\n")) << out;
}

}  // namespace
}  // namespace support::log
