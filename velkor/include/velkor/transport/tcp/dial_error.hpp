#pragma once

#include <fmt/format.h>

#include <string>
#include <variant>

#include "support/error.hpp"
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

  template <support::error::CaseOf<Kind> Case>

  DialError(Case c) : kind_(std::move(c)) {}
  const Kind& kind() const { return kind_; }

  template <class Case>

  bool is() const {
    return std::holds_alternative<Case>(kind_);
  }
  std::string message() const;
  std::string debug() const;

 private:
  Kind kind_;
};

}  // namespace velkor::transport::tcp::connection
