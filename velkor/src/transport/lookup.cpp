/*
 * Turns a host string into IP addresses. A literal address is parsed directly and returned alone;
 * anything else goes to the system resolver through getaddrinfo. The blocking form runs the
 * resolver on the caller's thread. The awaitable form passes the same work to the runtime's
 * blocking helper and awaits its result. Both return the resolver's addresses in its order, or an
 * I/O error.
 */
#include "velkor/transport/lookup.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>

#include "support/runtime.hpp"

namespace velkor::transport {
namespace {

using Addresses = std::expected<std::vector<asio::ip::address>, support::os::IoError>;

// Asks for IPv4 and IPv6 alike. EAI_SYSTEM means the cause is in errno, so it becomes the OS
// error; other codes keep only the resolver's message. Entries of other families are skipped, so a
// successful lookup can still return an empty list.
Addresses resolve_name(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc == EAI_SYSTEM) return std::unexpected(support::os::IoError::last());
  if (rc != 0) {
    return std::unexpected(
        support::os::IoError::custom(support::os::ErrorKind::Other, ::gai_strerror(rc)));
  }
  std::vector<asio::ip::address> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      // s_addr is in network byte order, and ntohl gives the host-order integer that address_v4
      // takes.
      addresses.emplace_back(asio::ip::address_v4(ntohl(v4->sin_addr.s_addr)));
    } else if (entry->ai_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      asio::ip::address_v6::bytes_type bytes;
      std::copy(std::begin(v6->sin6_addr.s6_addr), std::end(v6->sin6_addr.s6_addr), bytes.begin());
      // The scope id is kept so a link-local IPv6 address still names its interface.
      addresses.emplace_back(asio::ip::address_v6(bytes, v6->sin6_scope_id));
    }
  }
  ::freeaddrinfo(found);
  return addresses;
}

struct ResolveName {
  std::string host;
  Addresses operator()() const { return resolve_name(host); }
};

}  // namespace

Addresses lookup_host_blocking(const std::string& host) {
  std::error_code ec;
  const auto literal = asio::ip::make_address(host, ec);
  if (!ec) return std::vector<asio::ip::address>{literal};
  return resolve_name(host);
}

asio::awaitable<Addresses> lookup_host(std::string host) {
  std::error_code ec;
  const auto literal = asio::ip::make_address(host, ec);
  if (!ec) co_return std::vector<asio::ip::address>{literal};
  // A named object, not a temporary: g++ 12 copies a temporary argument of a coroutine call
  // bitwise, leaving its string pointing into this frame.
  ResolveName work{std::move(host)};
  co_return co_await support::runtime::blocking(std::move(work));
}

}  // namespace velkor::transport
