#pragma once

#include <fmt/format.h>

#include <string>
#include <variant>

#include "support/error.hpp"
#include "support/os.hpp"
#include "velkor/tls.hpp"
#include "velkor/transport/quic/connection_errors.hpp"

namespace velkor::transport::quic::error {

// The errors of the QUIC transport. Stream, Io and AuthHandshake belong to the probe's own
// streams and authentication and are not raised by this library.
class Error {
 public:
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

}  // namespace velkor::transport::quic::error
