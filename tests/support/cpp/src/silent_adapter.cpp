/*
 * Binds a QUIC-side and a TCP-side socket on loopback at system-chosen ports and lets a test wait
 * until something reaches either. Nothing here reads, accepts or answers, so arrivals stay queued
 * and a second wait completes at once.
 */
#include "test_support/silent_adapter.hpp"

#include <asio/use_awaitable.hpp>

namespace test_support {

SilentAdapter::SilentAdapter(asio::io_context& context)
    : quic_(context, {asio::ip::address_v4::loopback(), 0}),
      tcp_(context, {asio::ip::address_v4::loopback(), 0}) {}

std::uint16_t SilentAdapter::quic_port() const {
  return quic_.local_endpoint().port();
}

std::uint16_t SilentAdapter::tcp_port() const {
  return tcp_.local_endpoint().port();
}

asio::awaitable<void> SilentAdapter::datagram_arrived() {
  co_await quic_.async_wait(asio::socket_base::wait_read, asio::use_awaitable);
}

asio::awaitable<void> SilentAdapter::connection_arrived() {
  co_await tcp_.async_wait(asio::socket_base::wait_read, asio::use_awaitable);
}

}  // namespace test_support
