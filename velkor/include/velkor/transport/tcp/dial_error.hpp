#pragma once

#include <fmt/format.h>

#include <string>
#include <variant>

#include "support/os.hpp"

namespace velkor::transport::tcp::connection {

// One failed TCP dial.
class DialError {
 public:
  struct Connect {
    std::string target;
    support::os::IoError error;
  };
  struct NoDelay {
    support::os::IoError error;
  };
  struct Handshake {
    support::os::IoError error;
  };
  using Kind = std::variant<Connect, NoDelay, Handshake>;

  explicit DialError(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }
  std::string message() const;
  std::string debug() const;

 private:
  Kind kind_;
};

}  // namespace velkor::transport::tcp::connection

template <>
struct fmt::formatter<velkor::transport::tcp::connection::DialError>
    : fmt::formatter<std::string_view> {
  auto format(const velkor::transport::tcp::connection::DialError& error,
              fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message(), ctx);
  }
};
