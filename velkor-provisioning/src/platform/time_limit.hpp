#pragma once

#include <fmt/format.h>

#include <chrono>
#include <string>

#include "support/runtime.hpp"
#include "velkor_provisioning/lib.hpp"

// The time limit of the network operations: the certificate fetch and the connection test.
namespace velkor_provisioning::platform {

// How long a network step may take before the adapter counts as unreachable.
inline constexpr std::chrono::seconds kNetworkTimeLimit{15};

// The operation's result, or AdapterUnreachable at `endpoint` once `limit` has passed; the
// operation is then cancelled, which closes whatever it had opened.
template <class T>
Pending<T> with_timeout(std::string label, std::string endpoint, Pending<T> operation,
                        std::chrono::seconds limit = kNetworkTimeLimit) {
  auto finished = co_await support::runtime::with_timeout(limit, std::move(operation));
  if (finished) co_return std::move(*finished);
  co_return std::unexpected(ProvisioningError::AdapterUnreachable{
      std::move(endpoint),
      fmt::format("{} timed out after {}s - no response from this address", label, limit.count())});
}

}  // namespace velkor_provisioning::platform
