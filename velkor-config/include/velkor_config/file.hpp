#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/error.hpp"
#include "support/log.hpp"
#include "support/uuid.hpp"
#include "velkor_config/address.hpp"
#include "velkor_config/tls.hpp"
#include "velkor_config/transport/auth.hpp"

// The probe configuration as a validated value, and its TOML file.
namespace velkor_config {

// The one default port of the system.
inline constexpr std::uint16_t kDefaultPort = 23563;

enum class Protocol { Quic, Tcp };

// "quic" or "tcp".
std::string_view to_string(Protocol protocol);

// The protocol of exactly "quic" or "tcp", compared byte for byte; nothing for any other text.
std::optional<Protocol> protocol_from_str(std::string_view text);

// off, error, warn, info, debug, trace; the text is the lower-case name.
using LogLevel = support::log::LevelFilter;

struct TransportSection {
  std::optional<Protocol> protocol;  // unset: quic; Quic itself is never held
  Host address;
  std::optional<std::uint16_t> port;  // 1 to 65535; unset: 23563, which is never held
  std::optional<DnsName> server_name;
  std::optional<transport::auth::AuthStepSeconds> auth_per_step_seconds;  // 5 is never held
  std::optional<tls::CaPem> ca_pem;  // unset: the system trust store

  friend bool operator==(const TransportSection&, const TransportSection&) = default;
};

struct VovaSection {
  std::optional<std::filesystem::path> dir;  // absolute when set
  friend bool operator==(const VovaSection&, const VovaSection&) = default;
};

struct LoggingSection {
  std::optional<LogLevel> console;
  std::optional<LogLevel> file;
  std::optional<LogLevel> journald;
  friend bool operator==(const LoggingSection&, const LoggingSection&) = default;
};

// An error of the TOML reader: its message and, where it has one, its full rendering with the
// line and column of the fault.
struct TomlError {
  std::string message;
  std::string rendering;  // equals message when the error has no position

  std::string debug() const;
  friend bool operator==(const TomlError&, const TomlError&) = default;
};

// The cases of ConfigProblem.
struct ConfigProblemCases {
  struct Syntax {
    TomlError error;
  };
  struct UnknownKey {
    std::string key;
  };
  struct Missing {
    std::string_view key;
  };
  struct Invalid {
    std::string_view key;
    TomlError error;
  };
  struct NilId {};
  struct EmptyName {};
  struct RelativeVovaDir {};
  using Kind =
      std::variant<Syntax, UnknownKey, Missing, Invalid, NilId, EmptyName, RelativeVovaDir>;
};

class ConfigProblem : public support::error::Cases<ConfigProblemCases> {
 public:
  using Cases::Cases;

  std::string message() const;
  std::string debug() const;
};

// Every problem of a configuration text, in the fixed order; never empty.
class ConfigErrors {
 public:
  explicit ConfigErrors(std::vector<ConfigProblem> problems) : problems_(std::move(problems)) {}
  const std::vector<ConfigProblem>& problems() const { return problems_; }
  // "invalid configuration:" and "\n  - " before each problem.
  std::string message() const;
  std::string debug() const;

 private:
  std::vector<ConfigProblem> problems_;
};

struct ConfigFile {
  support::Uuid id;                 // never nil
  std::optional<std::string> name;  // not blank when set; held as written
  TransportSection transport;
  VovaSection vova;
  LoggingSection logging;

  // Reads a whole configuration text, collecting every problem.
  static std::expected<ConfigFile, ConfigErrors> from_str(std::string_view text);

  // The TOML text of the configuration file, or the writer's error message (a directory that is
  // not valid UTF-8).
  std::expected<std::string, std::string> to_toml() const;

  friend bool operator==(const ConfigFile&, const ConfigFile&) = default;
};

}  // namespace velkor_config

template <>
struct fmt::formatter<velkor_config::Protocol> : fmt::formatter<std::string_view> {
  auto format(velkor_config::Protocol protocol, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(velkor_config::to_string(protocol), ctx);
  }
};
