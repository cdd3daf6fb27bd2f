#pragma once

#include <fmt/format.h>

#include <string>
#include <variant>

#include "support/error.hpp"
#include "support/os.hpp"
#include "velkor/tls.hpp"
#include "velkor/transport/tcp/dial_error.hpp"

namespace velkor::transport::tcp::error {

// The errors of the TCP transport. Io and AuthHandshake belong to the probe's own streams and
// authentication and are not raised by this library.
class Error {
 public:
  struct Tls {
    tls::Error error;
  };
  struct InvalidServerName {
    std::string name;
  };
  struct SocketConfig {
    support::os::IoError error;
  };
  struct Dial {
    connection::DialError error;
  };
  struct Io {
    support::os::IoError error;
  };
  struct AuthHandshake {};
  using Kind = std::variant<Tls, InvalidServerName, SocketConfig, Dial, Io, AuthHandshake>;

  explicit Error(Kind kind) : kind_(std::move(kind)) {}

  template <support::error::CaseOf<Kind> Case>

  Error(Case c) : kind_(std::move(c)) {}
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

}  // namespace velkor::transport::tcp::error
