#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/log/filter.hpp"

// The tool's log filter and the installation of its subscriber on standard error.
namespace marlisk::logging {

// The variable that carries the filter directives.
inline constexpr const char* kVariable = "MARLISK_LOG";

struct StartupFilter {
  support::log::Filter filter;
  std::vector<std::string> notices;  // one "ignoring ..." line per piece that did not parse
};

// The directives of the variable's value (none when it is unset), or the single directive
// "error" when it yields none, always followed by "marlisk=warn" and "velkor_provisioning=warn".
StartupFilter startup_filter(std::optional<std::string_view> value);

// Reads the variable (unset or not UTF-8 counts as empty), writes the notices to standard error
// and installs the subscriber, coloured when standard error is a terminal.
void install();

}  // namespace marlisk::logging
