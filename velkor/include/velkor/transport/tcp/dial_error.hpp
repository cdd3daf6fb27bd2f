/*
 * The ways one TCP dial fails, one case per step in the order dial takes them: connecting (with
 * the target tried), switching TCP_NODELAY on, then the TLS handshake, each carrying the operating
 * system's I/O error.
 */
#pragma once

#include <fmt/format.h>

#include <string>
#include <variant>

#include "support/error.hpp"
#include "support/os.hpp"

namespace velkor::transport::tcp::connection {

// The cases of DialError.
struct DialErrorCases {
  struct Connect {
    std::string target;
    support::os::IoError error;
  };
  // connect_once reports this case as SocketConfig rather than Dial.
  struct NoDelay {
    support::os::IoError error;
  };
  struct Handshake {
    support::os::IoError error;
  };
  using Kind = std::variant<Connect, NoDelay, Handshake>;
};

// One failed TCP dial.
class DialError : public support::error::Cases<DialErrorCases> {
 public:
  using Cases::Cases;

  std::string message() const;
  std::string debug() const;
};

}  // namespace velkor::transport::tcp::connection
