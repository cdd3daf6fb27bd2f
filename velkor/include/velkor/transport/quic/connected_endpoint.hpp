#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string_view>

#include "velkor/transport/quic/connection.hpp"

namespace velkor::transport::quic::connection {

// An endpoint with its one established connection: the QUIC side of a single exchange with a
// server. Its two closes differ in what follows the close. Both close at the call, with an
// application error code and a reason, and send the close once the server has confirmed the
// handshake (at the latest after three probe timeouts), so that it arrives as an application
// close; the awaitable they give is the wait for what follows. When that wait is cut short or
// never awaited, dropping this still sends a close that is waiting for confirmation.
class ConnectedEndpoint {
 public:
  // The connection must have been made on the endpoint, as its only one.
  ConnectedEndpoint(Endpoint endpoint, Connection connection);

  const Endpoint& endpoint() const { return endpoint_; }
  const Connection& connection() const { return connection_; }

  // Waits until the connection has ended its closing period (three probe timeouts, answering
  // what still arrives with the close again): the endpoint is then idle.
  asio::awaitable<void> close_and_drain(std::uint64_t code, std::string_view reason);

  // Waits only until the kernel has the close (a full send buffer delays it rather than losing
  // it); the connection has then ended, without a closing period, and the socket may go.
  asio::awaitable<void> close_and_leave(std::uint64_t code, std::string_view reason);

 private:
  // Declared first, so that it outlives the connection: the connection is released before the
  // endpoint stops.
  Endpoint endpoint_;
  Connection connection_;
};

}  // namespace velkor::transport::quic::connection
