/*
 * Drives a TLS client's I/O until its handshake ends, failing on the client's own error or on a
 * round that moves no byte.
 */
#include "platform/fetch_ca/handshake.hpp"

namespace velkor_provisioning::platform::fetch_ca {

std::expected<void, support::os::IoError> complete_handshake(HandshakeClient& client) {
  while (client.is_handshaking()) {
    auto moved = client.complete_io();
    if (!moved) return std::unexpected(std::move(moved.error()));
    // The state is read again after the call, because that call may have just finished the
    // handshake without moving a byte.
    if (moved->read == 0 && moved->written == 0 && client.is_handshaking()) {
      return std::unexpected(support::os::IoError::custom(
          support::os::ErrorKind::UnexpectedEof, "connection closed during the TLS handshake"));
    }
  }
  return {};
}

}  // namespace velkor_provisioning::platform::fetch_ca
