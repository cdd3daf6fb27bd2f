/*
 * Turns a configuration text into a ConfigFile by way of the raw TOML reader, then checks each
 * value and gathers every problem before refusing. A Problems list keeps the findings in the order
 * from_str makes them: id, name, the transport keys, vova.dir, the logging levels, and last the
 * unknown keys the reader reported. Only an empty list yields a ConfigFile, whose default-valued
 * optional fields are then cleared. Writing back goes through the raw writer.
 */
#include "velkor_config/file.hpp"

#include <fmt/format.h>

#include "file_raw.hpp"
#include "support/text.hpp"

namespace velkor_config {

namespace {

namespace text = support::text;

// The problems of the checks, in the order in which they are found.
class Problems {
 public:
  void add(ConfigProblem::Kind kind) { list_.emplace_back(std::move(kind)); }

  // The value of a present leaf; a conversion error becomes an Invalid problem of the key.
  template <class T>
  std::optional<T> optional(std::string_view key, std::optional<file::raw::Leaf<T>>&& leaf) {
    // An absent key is no problem here; a caller that needs the key tests presence itself and adds
    // Missing.
    if (!leaf) return std::nullopt;
    // A present leaf that failed conversion records the key with the reader's error and yields
    // nothing, so the later checks on that value are skipped.
    if (!*leaf) {
      add(ConfigProblem::Invalid{key, std::move(leaf->error())});
      return std::nullopt;
    }
    return std::move(**leaf);
  }

  std::vector<ConfigProblem>& list() { return list_; }

 private:
  std::vector<ConfigProblem> list_;
};

// A name of only white space, such as "  ", is refused; a name with surrounding spaces is still
// kept untrimmed.
bool is_blank(std::string_view name) {
  return support::text::trim_white_space(name).empty();
}

bool is_absolute(const std::filesystem::path& dir) {
  // Only a leading '/' counts, so an empty path and "vova" are both relative.
  return !dir.native().empty() && dir.native().front() == '/';
}

}  // namespace

std::string_view to_string(Protocol protocol) {
  switch (protocol) {
    case Protocol::Quic:
      return "quic";
    case Protocol::Tcp:
      return "tcp";
  }
  // Reached only for a value outside the two enumerators, which then reads as "quic".
  return "quic";
}

std::optional<Protocol> protocol_from_str(std::string_view text) {
  if (text == "quic") return Protocol::Quic;
  if (text == "tcp") return Protocol::Tcp;
  return std::nullopt;
}

std::string TomlError::debug() const {
  // The rendering is left out when it adds no position.
  if (rendering == message)
    return fmt::format("TomlError {{ message: {} }}", text::quoted(message));
  return fmt::format("TomlError {{ message: {}, rendering: {} }}", text::quoted(message),
                     text::quoted(rendering));
}

std::string ConfigProblem::message() const {
  struct Visitor {
    std::string operator()(const Syntax& p) const {
      // A syntax error shows the rendering with its line and column, while Invalid below shows
      // only the message.
      return fmt::format("not valid TOML: {}", p.error.rendering);
    }
    std::string operator()(const UnknownKey& p) const {
      return fmt::format("unknown key `{}`", p.key);
    }
    std::string operator()(const Missing& p) const {
      return fmt::format("missing mandatory key `{}`", p.key);
    }
    std::string operator()(const Invalid& p) const {
      return fmt::format("`{}`: {}", p.key, p.error.message);
    }
    std::string operator()(const NilId&) const { return "`id` must not be the nil UUID"; }
    std::string operator()(const EmptyName&) const { return "`name` must not be empty"; }
    std::string operator()(const RelativeVovaDir&) const {
      return "`vova.dir` must be an absolute path";
    }
  };
  return std::visit(Visitor{}, kind());
}

std::string ConfigProblem::debug() const {
  struct Visitor {
    std::string operator()(const Syntax& p) const {
      return fmt::format("Syntax({})", p.error.debug());
    }
    std::string operator()(const UnknownKey& p) const {
      return fmt::format("UnknownKey {{ key: {} }}", text::quoted(p.key));
    }
    std::string operator()(const Missing& p) const {
      return fmt::format("Missing {{ key: {} }}", text::quoted(p.key));
    }
    std::string operator()(const Invalid& p) const {
      return fmt::format("Invalid {{ key: {}, error: {} }}", text::quoted(p.key), p.error.debug());
    }
    std::string operator()(const NilId&) const { return "NilId"; }
    std::string operator()(const EmptyName&) const { return "EmptyName"; }
    std::string operator()(const RelativeVovaDir&) const { return "RelativeVovaDir"; }
  };
  return std::visit(Visitor{}, kind());
}

std::string ConfigErrors::message() const {
  // Two problems give "invalid configuration:\n  - missing mandatory key `id`\n  - unknown key
  // `x`".
  std::string out = "invalid configuration:";
  for (const auto& problem : problems_) {
    out += "\n  - ";
    out += problem.message();
  }
  return out;
}

std::string ConfigErrors::debug() const {
  std::string out = "ConfigErrors([";
  for (std::size_t i = 0; i < problems_.size(); ++i) {
    if (i > 0) out += ", ";
    out += problems_[i].debug();
  }
  out += "])";
  return out;
}

std::expected<ConfigFile, ConfigErrors> ConfigFile::from_str(std::string_view text) {
  auto parsed = file::raw::parse(text);
  // A text the reader cannot parse stops here with the reader's own errors, and none of the checks
  // below run.
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  file::raw::RawConfig& raw = parsed->config;
  Problems problems;

  std::optional<support::Uuid> id;
  if (!raw.id) {
    // A missing id and an id that fails conversion are distinct problems; NilId is checked only on
    // an id that converted.
    problems.add(ConfigProblem::Missing{"id"});
  } else {
    id = problems.optional("id", std::move(raw.id));
    if (id && id->is_nil()) problems.add(ConfigProblem::NilId{});
  }

  auto name = problems.optional("name", std::move(raw.name));
  if (name && is_blank(*name)) problems.add(ConfigProblem::EmptyName{});

  std::optional<Protocol> protocol;
  std::optional<Host> address;
  std::optional<std::uint16_t> port;
  std::optional<DnsName> server_name;
  std::optional<transport::auth::AuthStepSeconds> auth_per_step_seconds;
  std::optional<tls::CaPem> ca_pem;
  // Without the transport table only Missing "transport" is reported, not each of its keys.
  if (!raw.transport) {
    problems.add(ConfigProblem::Missing{"transport"});
  } else {
    file::raw::RawTransport& transport = *raw.transport;
    protocol = problems.optional("transport.protocol", std::move(transport.protocol));
    if (!transport.address) {
      problems.add(ConfigProblem::Missing{"transport.address"});
    } else {
      address = problems.optional("transport.address", std::move(transport.address));
    }
    port = problems.optional("transport.port", std::move(transport.port));
    server_name = problems.optional("transport.server_name", std::move(transport.server_name));
    auth_per_step_seconds = problems.optional("transport.auth_per_step_seconds",
                                              std::move(transport.auth_per_step_seconds));
    ca_pem = problems.optional("transport.ca_pem", std::move(transport.ca_pem));
  }

  std::optional<std::filesystem::path> dir;
  // vova and logging are optional tables, so their absence adds no problem.
  if (raw.vova) {
    dir = problems.optional("vova.dir", std::move(raw.vova->dir));
    if (dir && !is_absolute(*dir)) problems.add(ConfigProblem::RelativeVovaDir{});
  }

  LoggingSection logging;
  if (raw.logging) {
    logging.console = problems.optional("logging.console", std::move(raw.logging->console));
    logging.file = problems.optional("logging.file", std::move(raw.logging->file));
    logging.journald = problems.optional("logging.journald", std::move(raw.logging->journald));
  }

  std::vector<ConfigProblem>& list = problems.list();
  // Unknown keys are appended after all value problems, whatever their place in the text.
  for (auto& unknown : parsed->unknown_keys)
    list.push_back(std::move(unknown));
  // A single problem refuses the whole text, and the caller receives every problem found.
  if (!list.empty()) return std::unexpected(ConfigErrors(std::move(list)));

  // Without problems the mandatory values are all present.
  if (protocol == Protocol::Quic) protocol.reset();
  // Like the protocol above, values equal to a default are cleared, so a file that writes port =
  // 23563 or auth_per_step_seconds = 5 and one that omits them give equal ConfigFile values.
  if (port == kDefaultPort) port.reset();
  if (auth_per_step_seconds &&
      auth_per_step_seconds->seconds() == transport::auth::AuthStepSeconds::kDefault) {
    auth_per_step_seconds.reset();
  }
  // Each route to an empty id or address (absent transport table, absent key, failed conversion)
  // added a problem above, which is what makes these dereferences hold.
  return ConfigFile{
      .id = *id,
      .name = std::move(name),
      .transport = TransportSection{.protocol = protocol,
                                    .address = std::move(*address),
                                    .port = port,
                                    .server_name = std::move(server_name),
                                    .auth_per_step_seconds = auth_per_step_seconds,
                                    .ca_pem = std::move(ca_pem)},
      .vova = VovaSection{.dir = std::move(dir)},
      .logging = logging,
  };
}

std::expected<std::string, std::string> ConfigFile::to_toml() const {
  // Delegates wholly to the raw writer, whose error is returned as its message text.
  return file::raw::write(*this);
}

}  // namespace velkor_config
