#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/log.hpp"

namespace velkor::testing {

struct CapturedEvent {
  support::log::Level level;
  std::string target;
  std::string message;
};

// Records every event while it lives, then puts the previous subscriber back.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<CapturedEvent> events(std::string_view target) const;
  void clear();

 private:
  std::shared_ptr<std::vector<CapturedEvent>> events_;
  std::unique_ptr<support::log::Subscriber> previous_;
};

}  // namespace velkor::testing
