/*
 * Relays UDP datagrams between one client and a server on loopback, on a thread of its own, and
 * passes each datagram to a watcher. The front socket faces the client at a system-chosen port,
 * the back socket is connected to the server, and an eventfd tells the thread to stop.
 * carries_one_rtt_packet reads a QUIC datagram to tell whether it holds a short-header packet.
 */
#include "test_support/udp_relay.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <stdexcept>

namespace test_support {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

UdpRelay::UdpRelay(std::uint16_t server_port, Watcher watcher)
    : front_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)),
      back_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)),
      stop_(::eventfd(0, EFD_CLOEXEC)),
      watcher_(std::move(watcher)) {
  sockaddr_in front = loopback(0);
  const sockaddr_in server = loopback(server_port);
  socklen_t length = sizeof front;
  if (front_.get() < 0 || back_.get() < 0 || stop_.get() < 0 ||
      ::bind(front_.get(), reinterpret_cast<const sockaddr*>(&front), sizeof front) != 0 ||
      ::getsockname(front_.get(), reinterpret_cast<sockaddr*>(&front), &length) != 0 ||
      ::connect(back_.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
    throw std::runtime_error("cannot set up the UDP relay");
  }
  port_ = ntohs(front.sin_port);
  // The thread starts last, once every descriptor and port_ is set; watcher_ is called on that
  // thread, not the test's.
  thread_ = std::thread([this] { relay(); });
}

UdpRelay::~UdpRelay() {
  const std::uint64_t one = 1;
  // Adding one to the eventfd makes it readable, and the relay loop takes that as the signal to
  // return.
  [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
  thread_.join();
}

void UdpRelay::relay() {
  // 65536 bytes covers the largest UDP payload, so no datagram is cut short.
  std::array<std::uint8_t, 65536> buffer{};
  sockaddr_in client{};
  bool client_known = false;
  for (;;) {
    std::array<pollfd, 3> waited{
        {{front_.get(), POLLIN, 0}, {back_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}}};
    if (::poll(waited.data(), waited.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is checked first, so datagrams waiting at that moment are dropped.
    if (waited[2].revents != 0) return;
    if (waited[0].revents != 0) {
      socklen_t length = sizeof client;
      // Each datagram from the front overwrites client, so replies go to whoever sent last.
      const auto size = ::recvfrom(front_.get(), buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&client), &length);
      if (size >= 0) {
        client_known = true;
        const std::span datagram(buffer.data(), static_cast<std::size_t>(size));
        // The watcher sees each datagram before it is forwarded, and send errors are ignored.
        watcher_(Direction::ToServer, datagram);
        ::send(back_.get(), datagram.data(), datagram.size(), 0);
      }
    }
    if (waited[1].revents != 0) {
      // A refused datagram (the server's port closed) reads as ECONNREFUSED: nothing to pass on.
      const auto size = ::recv(back_.get(), buffer.data(), buffer.size(), 0);
      // A server datagram that comes before any client has written has nowhere to go and is
      // dropped.
      if (size >= 0 && client_known) {
        const std::span datagram(buffer.data(), static_cast<std::size_t>(size));
        watcher_(Direction::ToClient, datagram);
        ::sendto(front_.get(), datagram.data(), datagram.size(), 0,
                 reinterpret_cast<const sockaddr*>(&client), sizeof client);
      }
    }
  }
}

// Returns false on a truncated header, on a Retry packet, or on a datagram holding only
// long-header packets.
bool carries_one_rtt_packet(std::span<const std::uint8_t> datagram) {
  // Coalesced packets with long headers are stepped over by their lengths (RFC 9000, 17.2); the
  // first packet with a short header (the header form bit clear) is 1-RTT. The fixed bit is not
  // looked at: a peer may grease it (RFC 9287).
  std::size_t at = 0;
  const auto varint = [&datagram](std::size_t& p) -> std::optional<std::uint64_t> {
    if (p >= datagram.size()) return std::nullopt;
    // The top two bits give the length. 0x25 is one byte worth 37, and 0x40 0x25 is two bytes also
    // worth 37 once the prefix bits are masked off.
    const std::size_t length = std::size_t{1} << (datagram[p] >> 6);
    if (p + length > datagram.size()) return std::nullopt;
    std::uint64_t value = datagram[p] & 0x3f;
    for (std::size_t i = 1; i < length; ++i)
      value = (value << 8) | datagram[p + i];
    p += length;
    return value;
  };
  while (at < datagram.size()) {
    const std::uint8_t first = datagram[at];
    if ((first & 0x80) == 0) return true;
    std::size_t p = at + 5;           // past the version
    for (int id = 0; id < 2; ++id) {  // destination and source connection ids
      if (p >= datagram.size()) return false;
      // Each id is a length byte followed by that many bytes, so a length of 8 moves p on by 9.
      p += 1 + datagram[p];
    }
    const int type = (first >> 4) & 0x03;
    if (type == 3) return false;  // Retry: nothing follows
    if (type == 0) {              // Initial: a token first
      const auto token = varint(p);
      if (!token) return false;
      p += *token;
    }
    const auto length = varint(p);
    if (!length) return false;
    // The length field covers the packet number and payload, so at lands on the next coalesced
    // packet; if that is past the end, the loop ends with false.
    at = p + *length;
  }
  return false;
}

}  // namespace test_support
