#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "velkor_config/address.hpp"
#include "velkor_config/tls.hpp"

namespace velkor_config {

// The probe's settings for one connection to its adapter.
struct QuicTransport {
  AdapterAddress address;
  std::optional<std::string> server_name;  // none: the host is the server name
  std::optional<tls::CaPem> ca_pem;        // none: the system trust store
  std::chrono::nanoseconds idle_timeout{};
  std::chrono::nanoseconds keep_alive_interval{};
  std::chrono::nanoseconds connect_timeout{};
  std::chrono::nanoseconds auth_per_step{};
};

struct TcpTransport {
  AdapterAddress address;
  std::optional<std::string> server_name;
  std::optional<tls::CaPem> ca_pem;
  std::chrono::nanoseconds connect_timeout{};
  std::chrono::nanoseconds auth_per_step{};
};

using Transport = std::variant<QuicTransport, TcpTransport>;

}  // namespace velkor_config
