/*
 * Builds QUIC and TCP transport settings for tests that point at a host and port and trust the CA
 * read from a PEM file.
 */
#include "test_support/transports.hpp"

#include <chrono>
#include <stdexcept>

#include "test_support/files.hpp"

namespace test_support {

using namespace std::chrono_literals;

velkor_config::tls::CaPem ca_pem(const std::filesystem::path& file) {
  auto ca = velkor_config::tls::CaPem::from_str(read_file(file));
  // A parse failure throws with the parser's message, stopping the test before any transport is
  // built.
  if (!ca) throw std::runtime_error("test CA not readable: " + ca.error().message());
  return *ca;
}

velkor_config::QuicTransport quic_transport(std::string host, std::uint16_t port,
                                            std::optional<std::string> server_name,
                                            const std::filesystem::path& ca) {
  // The durations fill the transport's remaining fields in their declared order and are the same
  // for every test transport.
  return {{std::move(host), port}, std::move(server_name), ca_pem(ca), 60s, 15s, 10s, 5s};
}

velkor_config::TcpTransport tcp_transport(std::string host, std::uint16_t port,
                                          std::optional<std::string> server_name,
                                          const std::filesystem::path& ca) {
  return {{std::move(host), port}, std::move(server_name), ca_pem(ca), 10s, 5s};
}

}  // namespace test_support
