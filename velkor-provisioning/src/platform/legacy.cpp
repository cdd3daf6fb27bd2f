#include "velkor_provisioning/platform/legacy.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "platform/read_text.hpp"
#include "support/overloaded.hpp"
#include "support/text.hpp"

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

}  // namespace

std::string Error::message() const {
  return std::visit(support::Overloaded{
                        [](const Io& e) { return e.error.message(); },
                        [](const UnusableProbeId& e) {
                          return fmt::format("the probe id {} is not a usable UUID",
                                             support::text::quoted(e.rest));
                        },
                    },
                    kind_);
}

std::optional<std::string_view> scalar(std::string_view text) {
  if (text.starts_with('"') || text.starts_with('\'')) {
    const std::size_t close = text.find(text.front(), 1);
    if (close == std::string_view::npos) return std::nullopt;
    return text.substr(1, close - 1);
  }
  const std::size_t comment = std::min(text.find(" #"), text.find("\t#"));
  return support::text::trim_end_white_space(text.substr(0, comment));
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

std::expected<std::optional<support::Uuid>, Error> read_probe_id(
    const std::filesystem::path& path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(Error::Io{std::move(text.error())});
  return probe_id(*text);
}

}  // namespace velkor_provisioning::platform::legacy
