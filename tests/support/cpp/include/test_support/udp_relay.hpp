#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <thread>

#include "support/os.hpp"

namespace test_support {

// A UDP relay on 127.0.0.1 between one client and a server port on 127.0.0.1, on a thread of its
// own. Every datagram is shown to the watcher, on that thread, before it is passed on; the
// client is whoever sent the last datagram to the relay's port.
class UdpRelay {
 public:
  enum class Direction { ToServer, ToClient };
  using Watcher = std::function<void(Direction, std::span<const std::uint8_t>)>;

  UdpRelay(std::uint16_t server_port, Watcher watcher);
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;
  ~UdpRelay();

  // Where clients send to.
  std::uint16_t port() const { return port_; }

 private:
  void relay();

  support::os::FileDescriptor front_;  // the clients' side
  support::os::FileDescriptor back_;   // connected to the server
  support::os::FileDescriptor stop_;   // an eventfd that ends the thread
  std::uint16_t port_ = 0;
  Watcher watcher_;
  std::thread thread_;
};

// Whether a QUIC datagram carries a packet protected with 1-RTT keys (a short header), alone or
// after coalesced long-header packets: a client has those keys only once its handshake has
// completed.
bool carries_one_rtt_packet(std::span<const std::uint8_t> datagram);

}  // namespace test_support
