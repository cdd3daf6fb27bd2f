#include "test_support/loopback.hpp"

#include <sys/socket.h>

#include <stdexcept>

namespace test_support {

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

support::os::FileDescriptor loopback_listener(int backlog, std::uint16_t& port) {
  support::os::FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Port 0 lets the system choose; getsockname then reads back the bound port, which goes out
  // through port in host byte order.
  sockaddr_in address = loopback_address(0);
  socklen_t length = sizeof address;
  if (socket.get() < 0 ||
      ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(socket.get(), backlog) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return socket;
}

}  // namespace test_support
