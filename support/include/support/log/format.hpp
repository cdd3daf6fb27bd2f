#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "support/log.hpp"
#include "support/log/filter.hpp"

// The subscriber that writes filtered events as lines to a file descriptor, standard error by
// default.
namespace support::log {

// One event as a line: the UTC time stamp (RFC 3339, microseconds), the level right-aligned in
// five columns, the target and ": ", the message, then each field as name=value, all separated by
// blanks, and a newline. With `ansi`, time stamp, level, target and field names are coloured.
std::string format_line(const Event& event, std::chrono::system_clock::time_point time, bool ansi);

class FormatSubscriber : public Subscriber {
 public:
  FormatSubscriber(Filter filter, int fd, bool ansi)
      : filter_(std::move(filter)), fd_(fd), ansi_(ansi) {}

  bool enabled(Level level, std::string_view target) const override {
    return filter_.enabled(level, target);
  }
  void write(const Event& event) override;

 private:
  Filter filter_;
  int fd_;
  bool ansi_;
  std::mutex write_lock_;  // keeps the lines of concurrent events whole
};

}  // namespace support::log
