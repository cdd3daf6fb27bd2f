#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "velkor_config/transport.hpp"

namespace test_support {

// The CA certificates of a PEM file; throws when there are none.
velkor_config::tls::CaPem ca_pem(const std::filesystem::path& file);

// The probe's standard values, as the connection test sets them.
velkor_config::QuicTransport quic_transport(std::string host, std::uint16_t port,
                                            std::optional<std::string> server_name,
                                            const std::filesystem::path& ca);
velkor_config::TcpTransport tcp_transport(std::string host, std::uint16_t port,
                                          std::optional<std::string> server_name,
                                          const std::filesystem::path& ca);

}  // namespace test_support
