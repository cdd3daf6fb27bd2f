#pragma once

#include <asio/ip/tcp.hpp>
#include <expected>
#include <optional>
#include <span>
#include <stop_token>

#include "platform/fetch_ca/fetch_ca.hpp"
#include "support/os.hpp"
#include "velkor_provisioning/lib.hpp"
#include "velkor_provisioning/platform/fetch_ca.hpp"

namespace velkor_provisioning::platform::fetch_ca {

// The TCP road up to the presented chain, blocking: every resolved address in turn, a blocking
// TLS handshake, and a close_notify at the end. A stop request (the road was abandoned) shuts its
// socket down, so that a pending connect, read or write ends at once and the road returns.
std::expected<PresentedChain, Error> fetch_ca_tcp(ConnectionTarget target,
                                                  std::stop_token stop = {});

// The first address that accepts a TCP connection (each attempt bounded by 10 seconds), as a
// blocking socket. Else the error of the last attempt, or none when there was no address. A stop
// request ends the pending attempt, and no further address is tried.
std::expected<support::os::FileDescriptor, std::optional<support::os::IoError>> connect_first(
    std::span<const asio::ip::tcp::endpoint> addresses, std::stop_token stop = {});

}  // namespace velkor_provisioning::platform::fetch_ca
