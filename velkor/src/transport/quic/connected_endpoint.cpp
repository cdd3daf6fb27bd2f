/*
 * Pairs an endpoint with one of its connections, so the connection can be closed and the endpoint
 * then awaited until it has no connections or has stopped. The two closes differ only after the
 * close packet is built: either a closing period, or leaving as soon as the kernel has taken the
 * packet.
 */
#include "velkor/transport/quic/connected_endpoint.hpp"

#include "transport/quic/endpoint_core.hpp"

namespace velkor::transport::quic::connection {

using AfterClose = detail::ConnectionCore::AfterClose;

ConnectedEndpoint::ConnectedEndpoint(Endpoint endpoint, Connection connection)
    : endpoint_(std::move(endpoint)), connection_(std::move(connection)) {}

// Not coroutines: the close is made at the call, before the caller decides whether to await.

asio::awaitable<void> ConnectedEndpoint::close_and_drain(std::uint64_t code,
                                                         std::string_view reason) {
  connection_.core_->close(code, reason, AfterClose::ClosingPeriod);
  return endpoint_.wait_idle();
}

asio::awaitable<void> ConnectedEndpoint::close_and_leave(std::uint64_t code,
                                                         std::string_view reason) {
  connection_.core_->close(code, reason, AfterClose::Leave);
  return endpoint_.wait_idle();
}

}  // namespace velkor::transport::quic::connection
