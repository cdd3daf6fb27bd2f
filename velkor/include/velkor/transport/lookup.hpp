#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "support/os.hpp"

namespace velkor::transport {

// The addresses of a host, in the resolver's order. An IPv4 or IPv6 literal (without brackets)
// is taken as it is; a name is resolved by the system resolver on the runtime's blocking pool.
asio::awaitable<std::expected<std::vector<asio::ip::address>, support::os::IoError>> lookup_host(
    std::string host);

// The same on the calling thread, which blocks while a name is resolved.
std::expected<std::vector<asio::ip::address>, support::os::IoError> lookup_host_blocking(
    const std::string& host);

}  // namespace velkor::transport
