#pragma once

#include <asio/awaitable.hpp>
#include <expected>

#include "platform/fetch_ca/fetch_ca.hpp"
#include "velkor/transport/quic/connected_endpoint.hpp"
#include "velkor_provisioning/lib.hpp"
#include "velkor_provisioning/platform/fetch_ca.hpp"

namespace velkor_provisioning::platform::fetch_ca {

// A finished QUIC exchange: the chain the adapter presented, and its connection, still open, on
// the endpoint that must stay until the close has drained.
struct QuicExchange {
  velkor::transport::quic::connection::ConnectedEndpoint connected;
  PresentedChain presented;
};

// The QUIC road up to the presented chain, on the runtime's thread: only the first resolved
// address is tried. A chain that is absent is NoCertificate, and the connection is then dropped
// without a close.
asio::awaitable<std::expected<QuicExchange, Error>> exchange_quic(const ConnectionTarget& target);

// The reason of the close that ends a QUIC fetch, with application error code 0.
inline constexpr std::string_view kQuicCloseReason = "certificate fetch";

}  // namespace velkor_provisioning::platform::fetch_ca
