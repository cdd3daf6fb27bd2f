#pragma once

#include <expected>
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

// The probe id of the first line that begins with "id:"; none when no line does.
std::expected<std::optional<support::Uuid>, Error> probe_id(std::string_view text);

}  // namespace velkor_provisioning::platform::legacy
