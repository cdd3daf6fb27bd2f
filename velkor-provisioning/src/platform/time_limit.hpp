#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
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
  // Where the limit reads the time and waits for its deadline: the steady clock and a timer on
  // it. A test's clock overrides either, to make the limit pass at the moment the test is about:
  // a timer cannot tell that a test's clock has jumped.
  class Clock {
   public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now();
    // Completes once the deadline has come; cancelled when what the limit bounds ends first.
    // This one waits on the runtime's timer for what remains by now().
    virtual asio::awaitable<void> until(std::chrono::steady_clock::time_point deadline);
  };

  // The clock of the product's limits.
  static std::shared_ptr<Clock> steady();

  // `label` and `endpoint` name the step and the adapter in the time-out error.
  TimeLimit(std::string_view label, std::string endpoint,
            std::chrono::seconds length = kNetworkTimeLimit,
            std::shared_ptr<Clock> clock = steady());

  // The exchange's result, or AdapterUnreachable at the endpoint once the limit passes; the
  // exchange is then cancelled, which closes whatever it had opened.
  template <class T>
  Pending<T> bound(Pending<T> exchange) const {
    auto passing = clock_->until(deadline_);
    auto finished = co_await support::runtime::with_limit(std::move(passing), std::move(exchange));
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
  std::shared_ptr<Clock> clock_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace velkor_provisioning::platform
