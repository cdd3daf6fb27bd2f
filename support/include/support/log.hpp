#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// Structured log events: a level, a target (the module path of the code that logs), a message and
// named fields, handed to the one process-wide subscriber. Without a subscriber nothing is written.
namespace support::log {

enum class Level : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };

// A level filter: Off lets nothing through, Trace everything.
enum class LevelFilter : std::uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

constexpr bool passes(Level level, LevelFilter filter) {
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(filter);
}

std::string_view name(Level level);         // "ERROR", "WARN", ...
std::string_view name(LevelFilter filter);  // "off", "error", ...

struct Field {
  std::string_view name;
  std::string value;
};

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
};

class Subscriber {
 public:
  virtual ~Subscriber() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(const Event& event) = 0;
};

// Installs the process-wide subscriber and returns the one it replaces. Meant to be called before
// other threads exist; events are written from any thread afterwards.
std::unique_ptr<Subscriber> set_subscriber(std::unique_ptr<Subscriber> subscriber);

bool enabled(Level level, std::string_view target);
void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  event(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  event(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  event(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  event(Level::Debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  event(Level::Trace, target, message, fields);
}

}  // namespace support::log
