/*
 * Renders one log event as a single line: a UTC timestamp with microseconds, the level name
 * right-aligned to five characters, then the target with a colon, the message, and name=value
 * fields, ending in a newline. When ansi is set, each styled part is wrapped in an escape code and
 * followed by a reset. FormatSubscriber formats outside its lock and writes under it, so lines
 * from different threads do not interleave.
 */
#include "support/log/format.hpp"

#include <fmt/format.h>

#include <ctime>

#include "support/os.hpp"

namespace support::log {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Trace:
      return "\x1b[35m";
  }
  // A value outside the enumeration gets no colour.
  return "";
}

std::string time_stamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<microseconds>(time.time_since_epoch());
  auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
  auto micros = since_epoch - seconds;
  // Casts truncate toward zero. For a time 1.5 s before the epoch, seconds is -1 and micros is
  // -500000; the adjustment gives -2 s and 500000, so the printed fraction is never negative.
  if (micros.count() < 0) {
    seconds -= std::chrono::seconds(1);
    micros += std::chrono::seconds(1);
  }
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&whole, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                     micros.count());
}

}  // namespace

std::string format_line(const Event& event, std::chrono::system_clock::time_point time, bool ansi) {
  std::string line;
  auto styled = [&](std::string_view style, std::string_view text) {
    if (ansi) line += style;
    line += text;
    if (ansi) line += kReset;
  };
  styled(kDim, time_stamp(time));
  line += ' ';
  // A width of 5 lines up "INFO" and "WARN" with "ERROR".
  styled(level_colour(event.level), fmt::format("{:>5}", name(event.level)));
  line += ' ';
  styled(kDim, fmt::format("{}:", event.target));
  if (!event.message.empty()) {
    line += ' ';
    line += event.message;
  }
  for (const auto& field : event.fields) {
    line += ' ';
    styled(kItalic, field.name);
    styled(kDim, "=");
    line += field.value;
  }
  line += '\n';
  return line;
}

void FormatSubscriber::write(const Event& event) {
  const auto line = format_line(event, std::chrono::system_clock::now(), ansi_);
  std::lock_guard lock(write_lock_);
  (void)os::write_all(fd_, line);  // a log line that cannot be written is dropped
}

}  // namespace support::log
