#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <cstdint>

namespace test_support {

// An adapter on 127.0.0.1 that never answers, played by the test's own process: datagrams to its
// QUIC port stay unread, connections to its TCP port are never accepted. The first contact is an
// event that a test can await on the context the ports were opened on, for example to let a
// time limit pass once the client has reached the adapter.
class SilentAdapter {
 public:
  explicit SilentAdapter(asio::io_context& context);
  std::uint16_t quic_port() const;
  std::uint16_t tcp_port() const;

  // Completes once a datagram has come to the QUIC port.
  asio::awaitable<void> datagram_arrived();
  // Completes once a connection waits to be accepted at the TCP port.
  asio::awaitable<void> connection_arrived();

 private:
  asio::ip::udp::socket quic_;
  asio::ip::tcp::acceptor tcp_;
};

}  // namespace test_support
