#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/log.hpp"

namespace test_support {

struct CapturedEvent {
  support::log::Level level;
  std::string target;
  std::string message;
};

// Records every event, from any thread, while it lives, then puts the previous subscriber back.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedEvent> events(std::string_view target) const;
  // Waits until an event with this target and message is recorded, from any thread; false when
  // the hang guard runs out first.
  bool wait_for(std::string_view target, std::string_view message) const;
  // Every event as one line: "LEVEL target: message name=value ...".
  std::vector<std::string> lines() const;
  void clear();

 private:
  class Recorder;
  Recorder* recorder_;  // owned by the logging system while installed
  std::unique_ptr<support::log::Subscriber> previous_;
};

}  // namespace test_support
