/*
 * Reads and writes the configuration file's TOML text. parse first rejects text whose nesting goes
 * past the toml_depth limit, then parses it with toml++, then a Walk goes over the root table and
 * its transport, vova and logging tables. The Walk turns each known key into a Leaf holding either
 * the converted value or its conversion error, and records every other key as an UnknownKey
 * problem. Only a depth excess, a TOML syntax error or a non-table under a known table key stops
 * parsing, each as one positioned Syntax problem. write emits key = value lines in a fixed order,
 * leaving out unset keys and empty optional sections.
 */
#include "file_raw.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "support/text.hpp"
#include "toml_depth.hpp"
#include "toml_read.hpp"
#include "toml_write.hpp"

namespace velkor_config::file::raw {

namespace {

using toml_read::custom;
using toml_read::invalid_integer;
using toml_read::invalid_type;

// Leaf readers: one per type of the schema, each given the key's value as the TOML reader holds
// it.

Leaf<support::Uuid> read_id(const toml::node& value) {
  // A non-string is a type error. A string that Uuid::parse rejects becomes a custom error
  // carrying the parser's message. Either way the error is returned as the Leaf, so it does not
  // stop the walk.
  const auto* text = value.as_string();
  if (text == nullptr) return std::unexpected(invalid_type(value, "a formatted UUID string"));
  auto uuid = support::Uuid::parse(text->get());
  if (!uuid) return std::unexpected(custom("UUID parsing failed: " + uuid.error().message()));
  return *uuid;
}

Leaf<std::string> read_string(const toml::node& value) {
  const auto* text = value.as_string();
  if (text == nullptr) return std::unexpected(invalid_type(value, "a string"));
  return text->get();
}

Leaf<Protocol> read_protocol(const toml::node& value) {
  const auto* text = value.as_string();
  if (text == nullptr) return std::unexpected(invalid_type(value, "string only"));
  // protocol_from_str yields nothing for any other spelling, so the message names both accepted
  // variants.
  if (auto protocol = protocol_from_str(text->get())) return *protocol;
  return std::unexpected(
      custom(fmt::format("unknown variant `{}`, expected `quic` or `tcp`", text->get())));
}

Leaf<Host> read_host(const toml::node& value) {
  const auto* text = value.as_string();
  if (text == nullptr) return std::unexpected(invalid_type(value, "a string"));
  auto host = Host::from_str(text->get());
  if (!host) return std::unexpected(custom(host.error().message()));
  return std::move(*host);
}

// Only TOML integers are accepted. A float such as 80.0 is not an integer node and gets the type
// error, not the range error.
Leaf<std::uint16_t> read_port(const toml::node& value) {
  constexpr std::string_view kExpected = "a nonzero u16";
  const auto* number = value.as_integer();
  if (number == nullptr) return std::unexpected(invalid_type(value, kExpected));
  const std::int64_t port = number->get();
  // Range 1 to 65535. For example 0 or 70000 reports the offending value with the same expectation
  // text.
  if (port < 1 || port > 65535) return std::unexpected(invalid_integer(port, kExpected));
  return static_cast<std::uint16_t>(port);
}

Leaf<DnsName> read_dns_name(const toml::node& value) {
  const auto* text = value.as_string();
  if (text == nullptr) return std::unexpected(invalid_type(value, "a string"));
  auto name = DnsName::from_str(text->get());
  if (!name) return std::unexpected(custom(name.error().message()));
  return std::move(*name);
}

// The limits past the sign check are left to AuthStepSeconds::from_seconds, whose error text is
// moved into a custom error.
Leaf<transport::auth::AuthStepSeconds> read_auth_step(const toml::node& value) {
  constexpr std::string_view kExpected = "u64";
  const auto* number = value.as_integer();
  if (number == nullptr) return std::unexpected(invalid_type(value, kExpected));
  // A negative value is rejected before the cast, because converting -1 to std::uint64_t would
  // wrap to a huge count.
  if (number->get() < 0) return std::unexpected(invalid_integer(number->get(), kExpected));
  auto seconds =
      transport::auth::AuthStepSeconds::from_seconds(static_cast<std::uint64_t>(number->get()));
  if (!seconds) return std::unexpected(custom(std::move(seconds.error())));
  return *seconds;
}

Leaf<tls::CaPem> read_ca_pem(const toml::node& value) {
  const auto* text = value.as_string();
  if (text == nullptr) return std::unexpected(invalid_type(value, "a string"));
  auto ca = tls::CaPem::from_str(text->get());
  if (!ca) return std::unexpected(custom(ca.error().message()));
  return std::move(*ca);
}

// Any string is taken as a path here. Only its UTF-8 validity is checked, and that happens on
// write.
Leaf<std::filesystem::path> read_path(const toml::node& value) {
  const auto* text = value.as_string();
  if (text == nullptr) return std::unexpected(invalid_type(value, "path string"));
  return std::filesystem::path(text->get());
}

// Each name is lower case, so read_level can compare it directly against the folded input.
constexpr std::array<std::pair<std::string_view, LogLevel>, 6> kLevels = {{
    {"off", LogLevel::Off},
    {"error", LogLevel::Error},
    {"warn", LogLevel::Warn},
    {"info", LogLevel::Info},
    {"debug", LogLevel::Debug},
    {"trace", LogLevel::Trace},
}};

// Only the 26 ASCII capitals fold; nothing is trimmed.
bool equals_ascii_folded(std::string_view text, std::string_view lower) {
  // Only the first argument is folded, so the second must already be lower case. For example
  // "DEBUG" and "Debug" both match "debug", while "debug " fails on length.
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The reader `Level`.
Leaf<LogLevel> read_level(const toml::node& value) {
  // A non-string is a type error. A string is tried against each name in kLevels, and the quoted
  // original text appears in the error when none match.
  const auto* text = value.as_string();
  if (text == nullptr) return std::unexpected(invalid_type(value, "a string"));
  for (const auto& [name, level] : kLevels) {
    if (equals_ascii_folded(text->get(), name)) return level;
  }
  return std::unexpected(
      custom(fmt::format("{} is not a log level (off, error, warn, info, debug, trace)",
                         support::text::quoted(text->get()))));
}

// A fault that ends the walk, at the value that caused it.
struct WalkFault {
  // Text of the fault, later wrapped by parse into a Syntax problem at this position.
  std::string message;
  toml::source_position where;
};

// Converts a parsed document into a RawConfig while collecting unknown keys in unknown_keys_. That
// vector fills across the root and every sub-table, so take_unknown_keys is meant to be called
// once, after root.
class Walk {
 public:
  // Only a known table key holding a non-table aborts. Every leaf fault is kept inside its Leaf,
  // and unknown keys are only noted.
  std::expected<RawConfig, WalkFault> root(const toml::table& document) {
    RawConfig config;
    // toml++ keeps a table's keys in byte order, the order in which unknown keys are noted.
    for (const auto& [key, value] : document) {
      const std::string_view name = key.str();
      if (name == "id") {
        // The Leaf is stored even when it holds an error, so a bad id does not hide faults in
        // later keys.
        config.id = read_id(value);
      } else if (name == "name") {
        config.name = read_string(value);
      } else if (name == "transport") {
        // A non-table here ends the walk with a type error naming the expected record.
        auto table = known_table(value, "struct RawTransport");
        if (!table) return std::unexpected(std::move(table.error()));
        // The first dereference unwraps the expected and the second the table pointer.
        config.transport = transport(**table);
      } else if (name == "vova") {
        auto table = known_table(value, "struct RawVova");
        if (!table) return std::unexpected(std::move(table.error()));
        config.vova = vova(**table);
      } else if (name == "logging") {
        auto table = known_table(value, "struct RawLogging");
        if (!table) return std::unexpected(std::move(table.error()));
        config.logging = logging(**table);
      } else {
        // Root keys have no table prefix, so for example "extra" is recorded as "extra".
        notice_unknown("", name);
      }
    }
    return config;
  }

  // Moves the collected problems out. They are in the order the tables were visited and, within a
  // table, in key order.
  std::vector<ConfigProblem> take_unknown_keys() { return std::move(unknown_keys_); }

 private:
  // Arrays and dates in place of a known table are faults of the document's shape, as other
  // kinds are.
  static std::expected<const toml::table*, WalkFault> known_table(const toml::node& value,
                                                                  std::string_view record) {
    if (const auto* table = value.as_table()) return table;
    // The fault is placed at the start of the offending value's source region.
    return std::unexpected(WalkFault{invalid_type(value, record).message, value.source().begin});
  }

  // Keys not in the transport schema are recorded as "transport.?.key", which dotted reduces to
  // "transport.key".
  RawTransport transport(const toml::table& table) {
    RawTransport raw;
    for (const auto& [key, value] : table) {
      const std::string_view name = key.str();
      if (name == "protocol") {
        raw.protocol = read_protocol(value);
      } else if (name == "address") {
        raw.address = read_host(value);
      } else if (name == "port") {
        raw.port = read_port(value);
      } else if (name == "server_name") {
        raw.server_name = read_dns_name(value);
      } else if (name == "auth_per_step_seconds") {
        raw.auth_per_step_seconds = read_auth_step(value);
      } else if (name == "ca_pem") {
        raw.ca_pem = read_ca_pem(value);
      } else {
        notice_unknown("transport", name);
      }
    }
    return raw;
  }

  // Only "dir" is known. Any other key, for example "cache", becomes the unknown key "vova.cache".
  RawVova vova(const toml::table& table) {
    RawVova raw;
    for (const auto& [key, value] : table) {
      if (key.str() == "dir") {
        raw.dir = read_path(value);
      } else {
        notice_unknown("vova", key.str());
      }
    }
    return raw;
  }

  // All three keys share one reader, so each accepts the same level names.
  RawLogging logging(const toml::table& table) {
    RawLogging raw;
    for (const auto& [key, value] : table) {
      const std::string_view name = key.str();
      if (name == "console") {
        raw.console = read_level(value);
      } else if (name == "file") {
        raw.file = read_level(value);
      } else if (name == "journald") {
        raw.journald = read_level(value);
      } else {
        notice_unknown("logging", name);
      }
    }
    return raw;
  }

  // The path of a skipped value names its table and, for the optional level in between, "?".
  void notice_unknown(std::string_view table, std::string_view key) {
    // For example table "logging" and key "color" give "logging.?.color", which dotted turns into
    // "logging.color".
    const std::string path = table.empty() ? std::string(key) : fmt::format("{}.?.{}", table, key);
    unknown_keys_.emplace_back(ConfigProblem::UnknownKey{dotted(path)});
  }

  std::vector<ConfigProblem> unknown_keys_;
};

// Every parse failure is reported as a ConfigErrors with exactly one Syntax problem.
ConfigErrors syntax(TomlError error) {
  return ConfigErrors({ConfigProblem(ConfigProblem::Syntax{std::move(error)})});
}

// One "key = value" line.
void append_line(std::string& out, std::string_view key, std::string_view value) {
  // The value is inserted as is, so callers pass text already in TOML form, such as the output of
  // toml_write::string or a decimal number.
  out += key;
  out += " = ";
  out += value;
  out += '\n';
}

// A set level as its lower-case name; an unset one leaves its key out.
void append_level(std::string& out, std::string_view key, const std::optional<LogLevel>& level) {
  // The level is written as a quoted TOML string.
  if (level) append_line(out, key, toml_write::string(support::log::name(*level)));
}

}  // namespace

// Splits at every '.' and keeps every piece except "?". For example "logging.?.file" gives
// "logging.file". An empty path yields an empty key, and an empty piece such as in "a..b" is kept,
// giving "a..b".
std::string dotted(std::string_view path) {
  std::string key;
  bool first = true;
  while (true) {
    const auto dot = path.find('.');
    const std::string_view piece = path.substr(0, dot);
    // Dots are added only between kept pieces, so dropping "?" leaves no doubled or leading dot.
    if (piece != "?") {
      if (!first) key += '.';
      key += piece;
      first = false;
    }
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return key;
}

// The depth skim runs on the raw text before toml::parse sees it, so over-deep input is reported
// at its line and column without being parsed.
std::expected<Parsed, ConfigErrors> parse(std::string_view text) {
  if (const auto excess = toml_depth::find_excess(text)) {
    return std::unexpected(syntax(
        toml_read::at(fmt::format("exceeded maximum nesting depth of {}", toml_depth::kMaxDepth),
                      text, excess->line, excess->column)));
  }

  // Parse errors arrive as a toml::parse_error exception and are converted to the same Syntax form
  // as the depth excess.
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& e) {
    // The position comes from the start of the error's source region.
    return std::unexpected(syntax(toml_read::at(std::string(e.description()), text,
                                                e.source().begin.line, e.source().begin.column)));
  }

  Walk walk;
  // A Walk fault gets the same treatment: its message and position become one Syntax problem.
  auto config = walk.root(document);
  if (!config) {
    return std::unexpected(
        syntax(toml_read::at(std::move(config.error().message), text, config.error().where.line,
                             config.error().where.column)));
  }
  // Unknown keys are taken only after a successful walk and travel beside the config, not as
  // errors.
  return Parsed{std::move(*config), walk.take_unknown_keys()};
}

// Both UTF-8 checks run before any text is built, so a failure returns only the message.
std::expected<std::string, std::string> write(const ConfigFile& config) {
  if (config.name && !support::text::is_valid_utf8(*config.name)) {
    return std::unexpected("name contains invalid UTF-8 characters");
  }
  // The directory is checked through its native string, the same string written below.
  if (config.vova.dir && !support::text::is_valid_utf8(config.vova.dir->native())) {
    return std::unexpected("path contains invalid UTF-8 characters");
  }

  std::string out;
  append_line(out, "id", toml_write::string(config.id.to_string()));
  if (config.name) append_line(out, "name", toml_write::string(*config.name));

  const TransportSection& transport = config.transport;
  // This section is always written because address is not optional, while protocol, port and the
  // other keys appear only when set.
  out += "\n[transport]\n";
  if (transport.protocol) {
    append_line(out, "protocol", toml_write::string(to_string(*transport.protocol)));
  }
  append_line(out, "address", toml_write::string(transport.address.as_str()));
  // Port and auth step are written as bare TOML integers rather than strings.
  if (transport.port) append_line(out, "port", std::to_string(*transport.port));
  if (transport.server_name) {
    append_line(out, "server_name", toml_write::string(transport.server_name->as_str()));
  }
  if (transport.auth_per_step_seconds) {
    append_line(out, "auth_per_step_seconds",
                std::to_string(transport.auth_per_step_seconds->seconds()));
  }
  if (transport.ca_pem) append_line(out, "ca_pem", toml_write::string(transport.ca_pem->text()));

  // Without a dir, the whole [vova] header is left out.
  if (config.vova.dir) {
    out += "\n[vova]\n";
    append_line(out, "dir", toml_write::string(config.vova.dir->native()));
  }

  const LoggingSection& logging = config.logging;
  // The [logging] header appears only when at least one level is set.
  if (logging.console || logging.file || logging.journald) {
    out += "\n[logging]\n";
    append_level(out, "console", logging.console);
    append_level(out, "file", logging.file);
    append_level(out, "journald", logging.journald);
  }
  return out;
}

}  // namespace velkor_config::file::raw
