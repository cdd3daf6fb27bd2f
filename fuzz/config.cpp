// The configuration file reader. What the tool writes it reads back as the same configuration,
// and writes again in the same bytes, so a configuration never drifts over rewrites.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "property.hpp"
#include "velkor_config/file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velkor_config::ConfigFile;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto config = ConfigFile::from_str(text);
  if (!config) {
    fuzz::require(!config.error().problems().empty(), "a refused text names its problems");
    (void)config.error().message();
    (void)config.error().debug();
    return 0;
  }
  const auto written = config->to_toml();
  fuzz::require(written.has_value(), "a configuration that was read can be written");
  const auto reread = ConfigFile::from_str(*written);
  fuzz::require(reread.has_value() && *reread == *config, "the written text reads back equal");
  const auto rewritten = reread->to_toml();
  fuzz::require(rewritten.has_value() && *rewritten == *written,
                "the configuration read back is written in the same bytes");
  return 0;
}
