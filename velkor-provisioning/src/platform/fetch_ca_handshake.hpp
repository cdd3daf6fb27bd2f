#pragma once

#include <cstdint>
#include <expected>

#include "support/os.hpp"

// The TCP road's handshake loop, apart from the socket so that its rule can be tried alone.
namespace velkor_provisioning::platform::fetch_ca::detail {

// The bytes one call of a TLS client's complete I/O moved.
struct IoCounts {
  std::uint64_t read = 0;
  std::uint64_t written = 0;
};

// Calls the client's complete I/O while its handshake is in progress. A call that moves no
// byte and leaves the handshake unfinished would be repeated for ever: the connection is then
// taken as closed.
template <class Client>
std::expected<void, support::os::IoError> complete_handshake(Client& client) {
  while (client.is_handshaking()) {
    auto moved = client.complete_io();
    if (!moved) return std::unexpected(std::move(moved.error()));
    if (moved->read == 0 && moved->written == 0 && client.is_handshaking()) {
      return std::unexpected(support::os::IoError::custom(
          support::os::ErrorKind::UnexpectedEof, "connection closed during the TLS handshake"));
    }
  }
  return {};
}

}  // namespace velkor_provisioning::platform::fetch_ca::detail
