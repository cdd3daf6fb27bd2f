// The 3.x configuration: where it is, and the probe id read from it.

#include "velkor_provisioning/platform/legacy.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/read_text.hpp"
#include "support/overloaded.hpp"
#include "support/runtime.hpp"
#include "support/text.hpp"
#include "velkor_provisioning/platform.hpp"

namespace velkor_provisioning::platform::legacy {

namespace {

constexpr std::string_view kIdKey = "id:";

// The first line that begins with "id:", without its line end.
std::optional<std::string_view> id_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(kIdKey)) return line;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The value of a YAML scalar written after a key, with the white space around it already
// trimmed: the text between a pair of double or single quotes (escapes are not interpreted), or
// else the text before a " #" or "\t#" comment. None for a quote that is never closed.
std::optional<std::string_view> scalar(std::string_view text) {
  if (text.starts_with('"') || text.starts_with('\'')) {
    const std::size_t close = text.find(text.front(), 1);
    if (close == std::string_view::npos) return std::nullopt;
    return text.substr(1, close - 1);
  }
  const std::size_t comment = std::min(text.find(" #"), text.find("\t#"));
  return support::text::trim_end_white_space(text.substr(0, comment));
}

}  // namespace

std::string Error::message() const {
  return std::visit(support::Overloaded{
                        [](const Io& e) { return e.error.message(); },
                        [](const UnusableProbeId& e) {
                          return fmt::format("the probe id {} is not a usable UUID",
                                             support::text::quoted(e.rest));
                        },
                    },
                    kind());
}

std::expected<std::optional<support::Uuid>, Error> probe_id(std::string_view text) {
  const auto line = id_line(text);
  if (!line) return std::nullopt;
  const std::string_view rest = support::text::trim_white_space(line->substr(kIdKey.size()));
  if (const auto value = scalar(rest)) {
    const auto id = support::Uuid::parse(*value);
    if (id && !id->is_nil()) return *id;
  }
  return std::unexpected(Error::UnusableProbeId{std::string(rest)});
}

}  // namespace velkor_provisioning::platform::legacy

namespace velkor_provisioning::platform {

Pending<support::Uuid> Platform::legacy_probe_id(std::filesystem::path path) const {
  auto read = [path]() -> std::expected<std::optional<support::Uuid>, legacy::Error> {
    auto text = read_text(path);
    if (!text) return std::unexpected(legacy::Error::Io{std::move(text.error())});
    return legacy::probe_id(*text);
  };
  auto id = co_await support::runtime::blocking(std::move(read));
  if (!id)
    co_return std::unexpected(
        ProvisioningError::LegacyUnreadable{std::move(path), id.error().message()});
  if (!*id) co_return std::unexpected(ProvisioningError::LegacyNoProbeId{std::move(path)});
  co_return **id;
}

std::optional<std::filesystem::path> Platform::find_legacy_config() const {
  // Only whether the file is there counts: whether it can be read is for its reader to say.
  auto path = well_known_paths().legacy_config_path;
  struct stat status {};
  if (!path || ::stat(path->c_str(), &status) != 0) return std::nullopt;
  return path;
}

}  // namespace velkor_provisioning::platform
