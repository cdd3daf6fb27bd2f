/*
 * Captures log events for tests. LogCapture installs a Recorder as the log subscriber and puts the
 * previous subscriber back when destroyed. The Recorder keeps every event with a formatted line
 * under a mutex and wakes waiters on each arrival. The LogCapture methods read copies of that list
 * or wait on it.
 */
#include "test_support/log_capture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "test_support/hang_guard.hpp"

namespace test_support {

// Events come from the runtime's worker threads as well as the test's own.
class LogCapture::Recorder : public support::log::Subscriber {
 public:
  struct Recorded {
    CapturedEvent event;
    std::string line;
  };

  bool enabled(support::log::Level, std::string_view) const override { return true; }
  // The line is built outside the lock: an event with target net, message up and one field port=5
  // gives the level's name followed by " net: up port=5".
  void write(const support::log::Event& event) override {
    std::string line =
        fmt::format("{} {}: {}", support::log::name(event.level), event.target, event.message);
    for (const auto& field : event.fields)
      line += fmt::format(" {}={}", field.name, field.value);
    {
      const std::lock_guard lock(mutex_);
      recorded_.push_back(
          {{event.level, std::string(event.target), std::string(event.message)}, std::move(line)});
    }
    added_.notify_all();
  }
  bool wait_for(std::string_view target, std::string_view message) const {
    std::unique_lock lock(mutex_);
    // Events recorded before the call count too, so clear first if only new ones matter; false
    // means kHangGuard passed without a match.
    return added_.wait_for(lock, kHangGuard, [&] {
      return std::ranges::any_of(recorded_, [&](const Recorded& recorded) {
        return recorded.event.target == target && recorded.event.message == message;
      });
    });
  }
  std::vector<Recorded> recorded() const {
    const std::lock_guard lock(mutex_);
    return recorded_;
  }
  void clear() {
    const std::lock_guard lock(mutex_);
    recorded_.clear();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable added_;
  std::vector<Recorded> recorded_;
};

LogCapture::LogCapture() {
  auto recorder = std::make_unique<Recorder>();
  // The raw pointer is taken before ownership moves into the logging system, and every later call
  // goes through it.
  recorder_ = recorder.get();
  previous_ = support::log::set_subscriber(std::move(recorder));
}

LogCapture::~LogCapture() {
  support::log::set_subscriber(std::move(previous_));
}

// Keeps arrival order and matches the target exactly.
std::vector<CapturedEvent> LogCapture::events(std::string_view target) const {
  std::vector<CapturedEvent> selected;
  for (const auto& recorded : recorder_->recorded()) {
    if (recorded.event.target == target) selected.push_back(recorded.event);
  }
  return selected;
}

bool LogCapture::wait_for(std::string_view target, std::string_view message) const {
  return recorder_->wait_for(target, message);
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> lines;
  for (const auto& recorded : recorder_->recorded())
    lines.push_back(recorded.line);
  return lines;
}

void LogCapture::clear() {
  recorder_->clear();
}

}  // namespace test_support
