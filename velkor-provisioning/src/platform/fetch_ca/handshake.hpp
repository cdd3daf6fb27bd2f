#pragma once

#include <cstdint>
#include <expected>

#include "support/os.hpp"

// The TCP road's handshake loop, apart from the socket so that its rule can be tried alone.
namespace velkor_provisioning::platform::fetch_ca {

// The bytes one call of a TLS client's complete I/O moved.
struct IoCounts {
  std::uint64_t read = 0;
  std::uint64_t written = 0;
};

// A TLS client as the handshake loop drives it.
class HandshakeClient {
 public:
  virtual ~HandshakeClient() = default;
  virtual bool is_handshaking() const = 0;
  // Performs every read and write the handshake can make now.
  virtual std::expected<IoCounts, support::os::IoError> complete_io() = 0;
};

// Calls the client's complete I/O while its handshake is in progress. A call that moves no
// byte and leaves the handshake unfinished would be repeated for ever: the connection is then
// taken as closed.
std::expected<void, support::os::IoError> complete_handshake(HandshakeClient& client);

}  // namespace velkor_provisioning::platform::fetch_ca
