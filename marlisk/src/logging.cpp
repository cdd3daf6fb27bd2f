/*
 * Builds the start-up log filter from the variable's value and installs a formatting subscriber on
 * standard error. startup_filter parses the directives, adds "error" when none survive, then
 * appends the pinned directives. install reads the environment, prints each parse notice and
 * installs the subscriber, throwing when one was already present.
 */
#include "logging.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "support/log/format.hpp"
#include "support/os.hpp"
#include "support/text.hpp"

namespace marlisk::logging {

namespace {

// The tool's own targets stay at warn whatever the variable says for exactly these targets; a
// module below them can still be set, since a longer target takes precedence.
constexpr std::string_view kPinnedDirectives[] = {"marlisk=warn", "velkor_provisioning=warn"};

// Parses directive text written into this file, so a failure throws logic_error instead of
// becoming a notice the way a bad piece of the variable does.
support::log::Directive fixed_directive(std::string_view text) {
  auto directive = support::log::parse_directive(text);
  if (!directive) {
    throw std::logic_error("a target name and a level always form a valid directive");
  }
  return std::move(*directive);
}

}  // namespace

StartupFilter startup_filter(std::optional<std::string_view> value) {
  auto list = support::log::parse_directives(value.value_or(""));
  StartupFilter result{support::log::Filter(std::move(list.directives)), std::move(list.notices)};
  // Tests the parsed directives, not the value, so an unset, empty or wholly unparsable value all
  // fall back to "error".
  if (result.filter.directives().empty()) result.filter.add(fixed_directive("error"));
  for (const auto text : kPinnedDirectives)
    result.filter.add(fixed_directive(text));
  return result;
}

void install() {
  std::optional<std::string_view> value;
  if (const char* raw = std::getenv(kVariable)) {
    // A value that is not valid UTF-8 leaves `value` empty, which startup_filter treats as unset.
    if (support::text::is_valid_utf8(raw)) value = raw;
  }
  auto [filter, notices] = startup_filter(value);
  for (const auto& notice : notices)
    std::fprintf(stderr, "%s\n", notice.c_str());
  const bool ansi = support::os::is_terminal(STDERR_FILENO);
  auto previous = support::log::set_subscriber(
      std::make_unique<support::log::FormatSubscriber>(std::move(filter), STDERR_FILENO, ansi));
  if (previous) throw std::logic_error("a log subscriber was installed before start-up");
}

}  // namespace marlisk::logging
