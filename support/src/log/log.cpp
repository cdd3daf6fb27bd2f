/*
 * Keeps the process-wide subscriber in an atomic pointer. set_subscriber installs a new one and
 * hands the previous one back to the caller as an owning pointer. enabled and event consult the
 * current subscriber and do nothing when none is set. Levels and level filters also get their
 * printable names here.
 */
#include "support/log.hpp"

#include <atomic>

namespace support::log {

namespace {

std::atomic<Subscriber*> current_subscriber{nullptr};

}  // namespace

std::string_view name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "?";
}

std::string_view name(LevelFilter filter) {
  switch (filter) {
    case LevelFilter::Off:
      return "off";
    case LevelFilter::Error:
      return "error";
    case LevelFilter::Warn:
      return "warn";
    case LevelFilter::Info:
      return "info";
    case LevelFilter::Debug:
      return "debug";
    case LevelFilter::Trace:
      return "trace";
  }
  return "?";
}

std::unique_ptr<Subscriber> set_subscriber(std::unique_ptr<Subscriber> subscriber) {
  // The atomic exchange installs the new subscriber and takes the old one in one step. Passing
  // nullptr removes the current subscriber.
  return std::unique_ptr<Subscriber>(current_subscriber.exchange(subscriber.release()));
}

bool enabled(Level level, std::string_view target) {
  const Subscriber* subscriber = current_subscriber.load(std::memory_order_acquire);
  return subscriber != nullptr && subscriber->enabled(level, target);
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  Subscriber* subscriber = current_subscriber.load(std::memory_order_acquire);
  // The level is checked before an Event is built. The fields span points into the initializer
  // list, so it is valid only for the duration of this call.
  if (subscriber == nullptr || !subscriber->enabled(level, target)) return;
  subscriber->write(
      Event{level, target, message, std::span<const Field>(fields.begin(), fields.size())});
}

}  // namespace support::log
