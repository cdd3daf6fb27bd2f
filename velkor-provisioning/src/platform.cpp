/*
 * Filesystem facts for this platform: the fixed well-known paths, detection of a legacy
 * configuration, and formatting of a failed write with a debug log entry.
 */
#include "velkor_provisioning/platform.hpp"

#include <sys/stat.h>

#include "support/log.hpp"
#include "support/text.hpp"

namespace velkor_provisioning::platform {

namespace {

constexpr std::string_view kLogTarget = "velkor_provisioning::platform";

}  // namespace

std::string write_error(const std::filesystem::path& path, const files::Error& error) {
  // The message is built once and used both for the log entry and for the caller.
  std::string text = error.message();
  support::log::debug(kLogTarget, "write failed",
                      {{"path", support::text::display(path)}, {"error", text}});
  return text;
}

WellKnownPaths Platform::well_known_paths() const {
  // Fixed absolute locations. The key lives under /var/lib, apart from the two configuration files
  // under /etc.
  return WellKnownPaths{
      .secret_path = std::filesystem::path("/var/lib/hollvik/ostrelprobe") / "probe-identity.key",
      .config_path = std::filesystem::path("/etc/hollvik/ostrelprobe") / "quarn-probe.toml",
      .legacy_config_path = std::filesystem::path("/etc/hollvik/ostrelprobe") / "config.yaml",
  };
}

std::optional<std::filesystem::path> Platform::find_legacy_config() const {
  // Only whether the file is there counts: whether it can be read is for its reader to say.
  auto path = well_known_paths().legacy_config_path;
  struct stat status {};
  // Any stat failure gives none, whether the file is missing or a directory on the way cannot be
  // searched. An unset legacy path gives none as well.
  if (!path || ::stat(path->c_str(), &status) != 0) return std::nullopt;
  return path;
}

}  // namespace velkor_provisioning::platform
