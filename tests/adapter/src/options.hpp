#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The adapter's command line.
namespace adapter {

enum class CertificateRequest { None, Optional, Required };

struct Options {
  std::string chain_path;  // PEM, leaf first
  std::string key_path;
  std::string listen = "127.0.0.1";
  std::uint16_t quic_port = 0;  // 0: any free port
  std::uint16_t tcp_port = 0;
  std::string record_path;
  std::vector<std::string> alpn = {"quarnprobe/1"};  // empty: no ALPN at all
  bool silent = false;
  CertificateRequest client_certificate = CertificateRequest::None;
  // QUIC: the announced max_idle_timeout; TCP: the longest a connection may stay open.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  // QUIC: the announced max_ack_delay; nothing: ngtcp2's default (25 ms).
  std::optional<std::chrono::milliseconds> max_ack_delay;
  std::string tcp_priority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";
  // QUIC forbids the TLS 1.3 middlebox compatibility mode; the ciphers are those ngtcp2's GnuTLS
  // helper supports.
  std::string quic_priority =
      "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
      "+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:"
      "%DISABLE_TLS13_COMPAT_MODE";
  bool exit_on_stdin_eof = false;
  bool verbose = false;
  bool help = false;
};

// The arguments after the program name.
std::expected<Options, std::string> parse_options(std::span<const char* const> arguments);

std::string usage();

}  // namespace adapter
