// MARLISK_LOG directives. Whatever the variable says, the tool's own two targets stay at warn.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "logging.hpp"
#include "property.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using support::log::Level;
  const std::string_view value(reinterpret_cast<const char*>(data), size);

  // The filter is built from the raw variable text, so empty, malformed or unknown directives are
  // all exercised.
  const auto startup = marlisk::logging::startup_filter(value);
  // Each target is checked at all five levels. Error and warn must pass, and info, debug and trace
  // must not, so no directive can move either target up or down.
  for (const std::string_view target : {"marlisk", "velkor_provisioning"}) {
    const auto& filter = startup.filter;
    fuzz::require(filter.enabled(Level::Error, target) && filter.enabled(Level::Warn, target),
                  "the tool's own targets show warnings");
    fuzz::require(!filter.enabled(Level::Info, target) && !filter.enabled(Level::Debug, target) &&
                      !filter.enabled(Level::Trace, target),
                  "the tool's own targets hide what is below a warning");
  }
  return 0;
}
