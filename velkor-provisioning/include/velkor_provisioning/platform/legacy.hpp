#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/error.hpp"
#include "support/os.hpp"
#include "support/uuid.hpp"

// The probe id of a 3.x configuration. The YAML file is scanned as text, not parsed: only the
// first line that begins with "id:" is read.
namespace velkor_provisioning::platform::legacy {

class Error {
 public:
  // The file could not be read as UTF-8 text.
  struct Io {
    support::os::IoError error;
  };
  // The id line holds no UUID, or the nil UUID.
  struct UnusableProbeId {
    std::string rest;  // the line after "id:", trimmed
  };
  using Kind = std::variant<Io, UnusableProbeId>;

  explicit Error(Kind kind) : kind_(std::move(kind)) {}

  template <support::error::CaseOf<Kind> Case>

  Error(Case c) : kind_(std::move(c)) {}
  const Kind& kind() const { return kind_; }

  template <class Case>

  bool is() const {
    return std::holds_alternative<Case>(kind_);
  }
  std::string message() const;

 private:
  Kind kind_;
};

// The value of a YAML scalar written after a key, with the white space around it already
// trimmed: the text between a pair of double or single quotes (escapes are not interpreted), or
// else the text before a " #" or "\t#" comment. None for a quote that is never closed.
std::optional<std::string_view> scalar(std::string_view text);

// The probe id of the first line that begins with "id:"; none when no line does.
std::expected<std::optional<support::Uuid>, Error> probe_id(std::string_view text);

// probe_id of the whole file, read as UTF-8. Blocking.
std::expected<std::optional<support::Uuid>, Error> read_probe_id(const std::filesystem::path& path);

}  // namespace velkor_provisioning::platform::legacy
