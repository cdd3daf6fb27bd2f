/*
 * Captures log events for tests. The constructor installs a Recorder as the process-wide
 * subscriber and keeps the subscriber it replaced, and the destructor puts that one back. The
 * Recorder and the LogCapture share one event vector through a shared_ptr, so events() and clear()
 * see everything the Recorder wrote.
 */
#include "testing/log_capture.hpp"

namespace velkor::testing {
namespace {

class Recorder : public support::log::Subscriber {
 public:
  explicit Recorder(std::shared_ptr<std::vector<CapturedEvent>> events)
      : events_(std::move(events)) {}
  // Accepting every level and target means nothing is filtered on the way in; events() picks out a
  // target afterwards.
  bool enabled(support::log::Level, std::string_view) const override { return true; }
  void write(const support::log::Event& event) override {
    events_->push_back({event.level, std::string(event.target), std::string(event.message)});
  }

 private:
  std::shared_ptr<std::vector<CapturedEvent>> events_;
};

}  // namespace

// events_ is declared before previous_, so it is already built when the Recorder is made from it.
LogCapture::LogCapture()
    : events_(std::make_shared<std::vector<CapturedEvent>>()),
      previous_(support::log::set_subscriber(std::make_unique<Recorder>(events_))) {}

LogCapture::~LogCapture() {
  support::log::set_subscriber(std::move(previous_));
}

std::vector<CapturedEvent> LogCapture::events(std::string_view target) const {
  std::vector<CapturedEvent> selected;
  for (const auto& event : *events_) {
    if (event.target == target) selected.push_back(event);
  }
  return selected;
}

void LogCapture::clear() {
  events_->clear();
}

}  // namespace velkor::testing
