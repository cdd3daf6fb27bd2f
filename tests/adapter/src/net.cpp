/*
 * Wraps socket descriptors and addresses for the adapter. UniqueFd owns a descriptor and closes it
 * once. SocketAddress holds an IPv4 or IPv6 address in a sockaddr_storage together with the length
 * the system calls need. parse_address fills one from a literal host. open_bound_socket binds it,
 * and also listens for TCP. local_address reads back the real port when 0 was asked for.
 * system_error_text turns errno into a message.
 */
#include "net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/os.hpp"
#include "support/text.hpp"

namespace adapter {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without the self-check, moving a UniqueFd into itself would close its descriptor and then keep
  // the closed number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint16_t SocketAddress::port() const {
  // Any family other than AF_INET6, including a zeroed storage, is read as IPv4. ntohs turns
  // network order into host order, so the bytes 0x01 0xBB give 443.
  if (storage.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
}

std::string SocketAddress::text() const {
  // INET6_ADDRSTRLEN is big enough for either family. The zero fill leaves an empty host if
  // inet_ntop fails.
  char host[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, host,
                sizeof host);
    return fmt::format("[{}]:{}", host, port());
  }
  ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, host,
              sizeof host);
  return fmt::format("{}:{}", host, port());
}

std::expected<SocketAddress, std::string> parse_address(std::string_view host, std::uint16_t port) {
  const std::string text(host);
  SocketAddress address;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    address.length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    address.length = sizeof(sockaddr_in6);
  } else {
    return std::unexpected(support::text::quoted(text) + " is not an IPv4 or IPv6 address");
  }
  return address;
}

std::expected<UniqueFd, std::string> open_bound_socket(const SocketAddress& address, int type) {
  // SOCK_NONBLOCK keeps accept and recv from stalling the single-threaded poll loop.
  UniqueFd fd(::socket(address.storage.ss_family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(system_error_text("socket"));
  if (type == SOCK_STREAM) {
    // Tests restart adapters on fixed ports; connections in TIME_WAIT must not block the bind.
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  if (::bind(fd.get(), address.get(), address.length) != 0) {
    return std::unexpected(system_error_text(fmt::format("bind {}", address.text())));
  }
  // Only stream sockets listen, here with a backlog of 64. UDP sockets are just bound.
  if (type == SOCK_STREAM && ::listen(fd.get(), 64) != 0) {
    return std::unexpected(system_error_text("listen"));
  }
  return fd;
}

std::expected<SocketAddress, std::string> local_address(int fd) {
  SocketAddress address;
  // getsockname needs the buffer size on input and replaces it with the real address length.
  address.length = sizeof address.storage;
  if (::getsockname(fd, address.get(), &address.length) != 0) {
    return std::unexpected(system_error_text("getsockname"));
  }
  return address;
}

std::string system_error_text(std::string_view what) {
  // errno is read here, so this must be called right after the failing call, before anything else
  // can change errno.
  return fmt::format("{}: {}", what, support::os::os_error_text(errno));
}

}  // namespace adapter
