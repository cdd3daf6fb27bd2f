#pragma once

#include <asio/awaitable.hpp>
#include <expected>

#include "velkor_provisioning/lib.hpp"
#include "velkor_provisioning/platform/fetch_ca.hpp"

namespace velkor_provisioning::platform::fetch_ca {

// The QUIC road, on the runtime's thread: only the first resolved address is tried, and the
// connection is closed with code 0 and "certificate fetch" and drained before the result.
asio::awaitable<std::expected<FetchedCa, Error>> fetch_ca_quic(const ConnectionTarget& target);

}  // namespace velkor_provisioning::platform::fetch_ca
