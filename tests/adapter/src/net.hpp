#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

// Sockets of the adapter: owned descriptors and the addresses they are bound to.
namespace adapter {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
  std::uint16_t port() const;
  // "127.0.0.1:443" or "[::1]:443".
  std::string text() const;
};

// A literal IPv4 or IPv6 address (no name lookup) with a port.
std::expected<SocketAddress, std::string> parse_address(std::string_view host, std::uint16_t port);

// A non-blocking socket of the given type bound to the address; TCP sockets also listen.
std::expected<UniqueFd, std::string> open_bound_socket(const SocketAddress& address, int type);

std::expected<SocketAddress, std::string> local_address(int fd);

// "what: description (os error N)" for the current errno.
std::string system_error_text(std::string_view what);

}  // namespace adapter
