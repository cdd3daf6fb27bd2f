/*
 * Builds the QUIC and TCP transport configs that tests connect with, reading the CA from a PEM
 * file and filling the timeouts with fixed values. ca_pem throws instead of returning an error, so
 * an unreadable test CA stops the test during setup.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "testing/pki.hpp"
#include "velkor_config/transport.hpp"

namespace velkor::testing {

inline velkor_config::tls::CaPem ca_pem(const std::filesystem::path& file) {
  auto ca = velkor_config::tls::CaPem::from_str(read_text(file));
  if (!ca) throw std::runtime_error("test CA not readable: " + ca.error().message());
  return *ca;
}

// The probe's standard values, as the connection test sets them.
inline velkor_config::QuicTransport quic_transport(std::string host, std::uint16_t port,
                                                   std::optional<std::string> server_name,
                                                   const std::filesystem::path& ca) {
  using namespace std::chrono_literals;
  // Braced initialisation fills the fields in declaration order, so the four durations must keep
  // the order the transport struct declares.
  return {{std::move(host), port}, std::move(server_name), ca_pem(ca), 60s, 15s, 10s, 5s};
}

inline velkor_config::TcpTransport tcp_transport(std::string host, std::uint16_t port,
                                                 std::optional<std::string> server_name,
                                                 const std::filesystem::path& ca) {
  using namespace std::chrono_literals;
  return {{std::move(host), port}, std::move(server_name), ca_pem(ca), 10s, 5s};
}

}  // namespace velkor::testing
