// The 3.x configuration's probe id, scanned from YAML text. Only the first "id:" line decides,
// an id found is never nil, and a refused line is reported trimmed, on one line.

#include "velkor_provisioning/platform/legacy.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "property.hpp"
#include "support/text.hpp"

namespace {

namespace legacy = velkor_provisioning::platform::legacy;

// The result as comparable text: the id, "none", or the error's message.
std::string outcome(const std::expected<std::optional<support::Uuid>, legacy::Error>& result) {
  if (!result) return "error: " + result.error().message();
  return *result ? (*result)->to_string() : "none";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto id = legacy::probe_id(text);
  if (id && *id) fuzz::require(!(*id)->is_nil(), "the nil UUID is never a probe id");
  if (!id) {
    const auto& unusable = std::get<legacy::Error::UnusableProbeId>(id.error().kind());
    fuzz::require(unusable.rest.find('\n') == std::string::npos &&
                      support::text::trim_white_space(unusable.rest) == unusable.rest,
                  "a refused id is its line's rest, trimmed");
  }
  if (!id || *id) {
    const std::string doubled = std::string(text) + "\n" + std::string(text);
    fuzz::require(outcome(legacy::probe_id(doubled)) == outcome(id),
                  "lines after the first id line change nothing");
  }
  return 0;
}
