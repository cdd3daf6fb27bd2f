/*
 * Turns the POSIX locale variables into language tags, most preferred first and without repeats:
 * the colon-separated entries of LANGUAGE come first, then LC_ALL, LC_MESSAGES and LANG. Variables
 * are read through the Environment callable, and process_environment reads the real process
 * environment.
 */
#include "locale.hpp"

#include <algorithm>
#include <cstdlib>

#include "support/text.hpp"

namespace marlisk::locale {

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Cuts at the first '.' or '@' and turns '_' into '-': "de_DE.UTF-8@euro" gives "de-DE", and a
// value with neither character is kept whole.
std::string language_tag(std::string_view posix_locale) {
  std::string tag(posix_locale.substr(0, posix_locale.find_first_of(".@")));
  std::ranges::replace(tag, '_', '-');
  return tag;
}

std::vector<std::string> ui_language_tags(const Environment& environment) {
  std::vector<std::string> tags;
  auto add = [&tags](std::string_view posix_locale) {
    auto tag = language_tag(posix_locale);
    if (std::ranges::find(tags, tag) == tags.end()) tags.push_back(std::move(tag));
  };
  auto usable = [&environment](const char* name) -> std::optional<std::string> {
    auto value = environment(name);
    if (!value || value->empty() || !support::text::is_valid_utf8(*value)) return std::nullopt;
    return value;
  };

  // "fr_FR:de" adds "fr-FR" then "de". A tag already present is skipped, so its first occurrence
  // keeps its place.
  if (const auto language = usable("LANGUAGE")) {
    std::string_view rest = *language;
    while (true) {
      const auto colon = rest.find(':');
      add(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // Each of the three that is set, non-empty and valid UTF-8 is appended, so all of them can
  // contribute after LANGUAGE's entries.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const auto value = usable(name)) add(*value);
  }
  return tags;
}

}  // namespace marlisk::locale
