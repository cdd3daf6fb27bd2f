#pragma once

#include <fmt/format.h>

#include <string>
#include <variant>

#include "support/error.hpp"
#include "support/os.hpp"
#include "velkor/tls.hpp"
#include "velkor/transport/tcp/dial_error.hpp"

namespace velkor::transport::tcp::error {

// The cases of Error.
struct ErrorCases {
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
};

// The errors of the TCP transport. Io and AuthHandshake belong to the probe's own streams and
// authentication and are not raised by this library.
class Error : public support::error::Cases<ErrorCases> {
 public:
  using Cases::Cases;

  std::string message() const;
  std::string debug() const;
};

}  // namespace velkor::transport::tcp::error
