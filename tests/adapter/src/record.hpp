#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "net.hpp"

// What the adapter saw of one connection, written as one JSON line when the connection ends.
namespace adapter {

enum class ClientCertificate {
  None,     // no Certificate message from the client
  Empty,    // a Certificate message without certificates
  Present,  // at least one certificate
};

// A QUIC CONNECTION_CLOSE: the one the client sent, or the one the adapter sent.
struct QuicClose {
  bool application = false;  // false: a transport error code
  std::uint64_t code = 0;
  std::string reason;
};

struct ConnectionRecord {
  std::string transport;  // "quic" or "tcp"
  std::string remote;
  bool client_hello = false;
  std::optional<std::vector<std::string>> alpn_offered;  // none: no ALPN extension
  std::optional<std::string> sni;
  ClientCertificate client_certificate = ClientCertificate::None;
  bool handshake_completed = false;
  std::optional<std::string> tls_version;
  std::optional<std::string> alpn_selected;
  std::optional<std::string> error;           // the adapter's own failure, as text
  std::optional<std::string> alert_received;  // TCP: a fatal alert from the client
  std::string end;
  std::optional<QuicClose> close;               // QUIC only
  std::optional<std::uint64_t> datagrams;       // QUIC only
  std::optional<std::uint64_t> bytes_received;  // TCP only: application data
};

// The record as one line of JSON, without the line feed. Texts that are not UTF-8 have their
// invalid bytes replaced by U+FFFD.
std::string to_json(const ConnectionRecord& record);

// The record file: opened for appending, one line written by one write call per connection.
class RecordFile {
 public:
  static std::expected<RecordFile, std::string> open(const std::string& path);
  // Returns false when the line could not be written.
  bool write(const ConnectionRecord& record);

 private:
  explicit RecordFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace adapter
