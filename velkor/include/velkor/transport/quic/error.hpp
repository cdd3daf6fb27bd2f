#pragma once

#include <fmt/format.h>

#include <string>
#include <variant>

#include "support/error.hpp"
#include "support/os.hpp"
#include "velkor/tls.hpp"
#include "velkor/transport/quic/connection_errors.hpp"

namespace velkor::transport::quic::error {

// The cases of Error.
struct ErrorCases {
  struct Bind {
    support::os::IoError error;
  };
  struct Crypto {
    connection::CryptoError error;
  };
  struct Tls {
    tls::Error error;
  };
  struct Connect {
    connection::ConnectAttemptError error;
  };
  struct Stream {
    connection::ConnectionError error;
  };
  struct Io {
    support::os::IoError error;
  };
  struct AuthHandshake {};
  using Kind = std::variant<Bind, Crypto, Tls, Connect, Stream, Io, AuthHandshake>;
};

// The errors of the QUIC transport. Stream, Io and AuthHandshake belong to the probe's own
// streams and authentication and are not raised by this library.
class Error : public support::error::Cases<ErrorCases> {
 public:
  using Cases::Cases;

  std::string message() const;
  std::string debug() const;
};

}  // namespace velkor::transport::quic::error
