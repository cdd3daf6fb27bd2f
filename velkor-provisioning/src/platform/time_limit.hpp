#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "support/runtime.hpp"
#include "velkor_provisioning/lib.hpp"

// The time limit of the network operations: the certificate fetch and the connection test.
namespace velkor_provisioning::platform {

// How long a network step may take before the adapter counts as unreachable.
inline constexpr std::chrono::seconds kNetworkTimeLimit{15};

// The limit of one network step, counted from the moment it is made. It bounds the exchange with
// the adapter (lookup, connection, handshake, taking what the step came for). What follows a
// finished exchange, the wait for a QUIC close to be confirmed, sent or drained, may use what
// remains and is cut when the limit passes, which never changes the step's result: a close that
// was not waited for is only a close the adapter sees later, by its own idle timeout.
class TimeLimit {
 public:
  // Where the limit reads the time: the steady clock, or a test's that makes the limit pass at
  // the moment the test is about.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `label` and `endpoint` name the step and the adapter in the time-out error.
  TimeLimit(std::string_view label, std::string endpoint,
            std::chrono::seconds length = kNetworkTimeLimit,
            Clock clock = std::chrono::steady_clock::now);

  // The exchange's result, or AdapterUnreachable at the endpoint once the limit passes; the
  // exchange is then cancelled, which closes whatever it had opened.
  template <class T>
  Pending<T> bound(Pending<T> exchange) const {
    auto finished = co_await support::runtime::with_timeout(remaining(), std::move(exchange));
    if (finished) co_return std::move(*finished);
    co_return std::unexpected(timed_out());
  }

  // Waits for what follows the finished exchange until it ends or the limit passes, whichever
  // comes first.
  asio::awaitable<void> wind_down(asio::awaitable<void> wind_down) const;

 private:
  std::chrono::steady_clock::duration remaining() const;
  ProvisioningError timed_out() const;

  std::string label_;
  std::string endpoint_;
  std::chrono::seconds length_;
  Clock clock_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace velkor_provisioning::platform
