#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "support/error.hpp"
#include "support/os.hpp"
#include "velkor/tls.hpp"
#include "velkor/tls/server_name.hpp"
#include "velkor/transport/quic/connection_errors.hpp"
#include "velkor_provisioning/fetched_ca.hpp"

// The chain the adapter presents in one handshake, taken without verifying it, and the facts
// read from it. Nothing here trusts the chain: its callers compare the thumbprint and the names.
namespace velkor_provisioning::platform::fetch_ca {

// The cases of Error.
struct ErrorCases {
  struct InvalidServerName {
    std::string name;
  };
  // No address accepted the TCP connection.
  struct Connect {
    std::string endpoint;
    support::os::IoError error;  // of the last attempt
  };
  struct Handshake {
    support::os::IoError error;
  };
  struct Tls {
    velkor::tls::LibraryError error;
  };
  struct NoCertificate {};
  struct Resolve {
    std::string endpoint;
    support::os::IoError error;
  };
  struct NoAddress {
    std::string endpoint;
  };
  struct Bind {
    support::os::IoError error;
  };
  struct QuicTlsSetup {
    velkor::transport::quic::connection::CryptoError error;
  };
  struct QuicConnect {
    velkor::transport::quic::connection::ConnectError error;
  };
  struct QuicHandshake {
    velkor::transport::quic::connection::ConnectionError error;
  };
  using Kind = std::variant<InvalidServerName, Connect, Handshake, Tls, NoCertificate, Resolve,
                            NoAddress, Bind, QuicTlsSetup, QuicConnect, QuicHandshake>;
};

// Why a fetch failed; its text reaches the user inside AdapterUnreachable.
class Error : public support::error::Cases<ErrorCases> {
 public:
  using Cases::Cases;

  // Defined in fetch_ca.cpp, compiled once rather than in each of the roads.
  Error(const Error& other);
  Error(Error&& other) noexcept;
  Error& operator=(const Error& other);
  Error& operator=(Error&& other) noexcept;
  ~Error();
  std::string message() const;
  std::string debug() const;
};

// The facts of a presented chain, leaf first: the thumbprint and PEM text of its last
// certificate (made without parsing it), whether that one is a CA, the leaf's DNS names and
// whether the leaf is valid for the server name. Only an empty chain is an error.
std::expected<FetchedCa, Error> inspect(std::span<const velkor::tls::Der> chain,
                                        const velkor::tls::ServerName& server_name);

// The dNSName entries of the leaf's subjectAltName, in order and as written; empty when there are
// none or they cannot be read (with a warning).
std::vector<std::string> dns_names(std::span<const std::uint8_t> leaf);

// Whether the certificate has one basicConstraints extension with the cA flag; false otherwise,
// with a warning when it does not parse.
bool is_ca(std::span<const std::uint8_t> anchor);

}  // namespace velkor_provisioning::platform::fetch_ca
