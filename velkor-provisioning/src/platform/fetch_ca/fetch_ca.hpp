#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/time_limit.hpp"
#include "velkor/tls.hpp"
#include "velkor/tls/server_name.hpp"
#include "velkor_provisioning/lib.hpp"
#include "velkor_provisioning/platform/fetch_ca.hpp"

namespace velkor_provisioning::platform {

// Platform::fetch_ca under another time limit than the product's, for tests that cannot wait
// for it, read on another clock for tests that choose when it passes. The target is copied and
// the limit starts before this returns.
Pending<FetchedCa> fetch_ca_within(const ConnectionTarget& target, std::chrono::seconds limit,
                                   std::shared_ptr<TimeLimit::Clock> clock = TimeLimit::steady());

}  // namespace velkor_provisioning::platform

// What both roads share.
namespace velkor_provisioning::platform::fetch_ca {

inline constexpr std::string_view kLogTarget = "velkor_provisioning::platform::fetch_ca";

// The TLS server name for the verified name: a DNS name or an IP address literal.
std::expected<velkor::tls::ServerName, Error> sni(std::string_view name);

// TLS 1.3 and 1.2, ALPN "quarnprobe/1", no client certificate, and whatever certificate the
// server presents accepted.
velkor::tls::ClientConfig accept_any_config();

// What a road takes from the adapter: the chain it presented, leaf first, never empty, and the
// server name it was asked for, which the inspection checks the leaf against.
struct PresentedChain {
  std::vector<velkor::tls::Der> chain;
  velkor::tls::ServerName server_name;
};

}  // namespace velkor_provisioning::platform::fetch_ca
