// The adapter's chain, fetched without verifying it, and the check of its name.

#include "platform_fetch_ca.hpp"

#include "velkor_provisioning/platform.hpp"
#include "velkor_provisioning/platform/fetch_ca.hpp"

namespace velkor_provisioning::platform {

namespace {

// The road the protocol chooses: TCP on a blocking worker thread, QUIC on this one.
asio::awaitable<std::expected<FetchedCa, fetch_ca::Error>> fetch_by_road(ConnectionTarget target) {
  if (target.protocol == velkor_config::Protocol::Tcp) {
    // When the time limit abandons the road, its socket is shut down so that the worker ends.
    auto work = [owned = std::move(target)](std::stop_token stop) mutable {
      return fetch_ca::fetch_ca_tcp(std::move(owned), std::move(stop));
    };
    co_return co_await blocking(std::move(work));
  }
  co_return co_await fetch_ca::fetch_ca_quic(target);
}

// A road's error becomes AdapterUnreachable at the endpoint.
Pending<FetchedCa> fetch_unverified(ConnectionTarget target) {
  auto road = fetch_by_road(target);
  auto fetched = co_await std::move(road);
  if (!fetched) {
    co_return std::unexpected(
        ProvisioningError::AdapterUnreachable{target.endpoint(), fetched.error().message()});
  }
  co_return std::move(*fetched);
}

}  // namespace

Pending<FetchedCa> fetch_ca_within(const ConnectionTarget& target, std::chrono::seconds limit) {
  std::string endpoint = target.endpoint();
  auto fetch = fetch_unverified(target);
  return with_timeout(std::string("certificate fetch"), std::move(endpoint), std::move(fetch),
                      limit);
}

Pending<FetchedCa> Platform::fetch_ca(const ConnectionTarget& target) const {
  return fetch_ca_within(target, kNetworkTimeLimit);
}

std::optional<ProvisioningError> name_mismatch(const ConnectionTarget& target, FetchedCa fetched) {
  if (fetched.name_valid) return std::nullopt;
  return ProvisioningError::ServerNameMismatch{target.verified_name(),
                                               std::move(fetched.dns_names)};
}

}  // namespace velkor_provisioning::platform
