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

// The cases of Error.
struct ErrorCases {
  // The file could not be read as UTF-8 text.
  struct Io {
    support::os::IoError error;
  };
  // The id line holds no UUID, or the nil UUID.
  struct UnusableProbeId {
    std::string rest;  // the line after "id:", trimmed
  };
  using Kind = std::variant<Io, UnusableProbeId>;
};

class Error : public support::error::Cases<ErrorCases> {
 public:
  using Cases::Cases;

  std::string message() const;
};

// The probe id of the first line that begins with "id:"; none when no line does.
std::expected<std::optional<support::Uuid>, Error> probe_id(std::string_view text);

}  // namespace velkor_provisioning::platform::legacy
