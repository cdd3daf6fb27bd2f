#pragma once

#include <fmt/format.h>

#include <string>
#include <variant>

#include "support/error.hpp"
#include "support/os.hpp"

namespace velkor::transport::quic::connection {

// The TLS configuration cannot serve QUIC (QUIC needs TLS 1.3 with its initial cipher suite).
class CryptoError {
 public:
  explicit CryptoError(std::string text) : text_(std::move(text)) {}
  const std::string& message() const { return text_; }

 private:
  std::string text_;
};

// A connection refused before anything was sent.
class ConnectError {
 public:
  enum class Kind {
    EndpointStopping,
    NoDefaultClientConfig,
    InvalidServerName,
    InvalidRemoteAddress,
    Tls
  };

  ConnectError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind() const { return kind_; }
  const std::string& message() const { return text_; }

 private:
  Kind kind_;
  std::string text_;
};

// Why a connection ended or could not be established.
class ConnectionError {
 public:
  enum class Kind {
    VersionMismatch,    // the peer speaks no QUIC version of ours
    TransportError,     // this side detected an error (a failed TLS handshake among others)
    ConnectionClosed,   // the peer closed with a transport error
    ApplicationClosed,  // the peer closed with an application error
    Reset,              // the peer reset the connection statelessly
    TimedOut,           // nothing heard within the idle timeout
    LocallyClosed,      // closed by this side
  };

  ConnectionError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind() const { return kind_; }
  const std::string& message() const { return text_; }

 private:
  Kind kind_;
  std::string text_;
};

// The cases of ConnectAttemptError.
struct ConnectAttemptErrorCases {
  struct Resolve {
    std::string target;
    support::os::IoError error;
  };
  struct NoAddresses {
    std::string target;
  };
  struct Connect {
    ConnectError error;
  };
  struct Handshake {
    ConnectionError error;
  };
  using Kind = std::variant<Resolve, NoAddresses, Connect, Handshake>;
};

// One failed QUIC connection attempt.
class ConnectAttemptError : public support::error::Cases<ConnectAttemptErrorCases> {
 public:
  using Cases::Cases;

  std::string message() const;
  std::string debug() const;
};

}  // namespace velkor::transport::quic::connection
