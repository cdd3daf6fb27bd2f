#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor_config/file.hpp"

// The configuration file as the TOML reader sees it, before any check: every key optional, every
// leaf either its value or the error of its conversion.
namespace velkor_config::file::raw {

template <class T>
using Leaf = std::expected<T, TomlError>;

struct RawTransport {
  std::optional<Leaf<Protocol>> protocol;
  std::optional<Leaf<Host>> address;
  std::optional<Leaf<std::uint16_t>> port;
  std::optional<Leaf<DnsName>> server_name;
  std::optional<Leaf<transport::auth::AuthStepSeconds>> auth_per_step_seconds;
  std::optional<Leaf<tls::CaPem>> ca_pem;
};

struct RawVova {
  std::optional<Leaf<std::filesystem::path>> dir;
};

struct RawLogging {
  std::optional<Leaf<LogLevel>> console;
  std::optional<Leaf<LogLevel>> file;
  std::optional<Leaf<LogLevel>> journald;
};

struct RawConfig {
  std::optional<Leaf<support::Uuid>> id;
  std::optional<Leaf<std::string>> name;
  std::optional<RawTransport> transport;
  std::optional<RawVova> vova;
  std::optional<RawLogging> logging;
};

struct Parsed {
  RawConfig config;
  std::vector<ConfigProblem> unknown_keys;  // UnknownKey problems, in key order
};

// Parses the text and walks it against the schema. A text that is not TOML, a known table of
// another kind and an integer beyond 64 bits give one Syntax problem.
std::expected<Parsed, ConfigErrors> parse(std::string_view text);

// The key of a path text: its pieces split at '.', without the pieces "?" of optional levels.
std::string dotted(std::string_view path);

// The TOML text of a configuration, or the writer's error.
std::expected<std::string, std::string> write(const ConfigFile& config);

}  // namespace velkor_config::file::raw
