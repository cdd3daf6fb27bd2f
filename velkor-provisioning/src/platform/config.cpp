// The configuration file on disk, and where the probe's files are when no path is given.

#include "platform/read_text.hpp"
#include "support/runtime.hpp"
#include "velkor_provisioning/platform.hpp"
#include "velkor_provisioning/platform/files.hpp"

namespace velkor_provisioning::platform {

namespace {

// Read and write for the owner, read for the probe service's group.
constexpr mode_t kConfigMode = 0640;

}  // namespace

// Fixed absolute paths, built anew on each call.
WellKnownPaths Platform::well_known_paths() const {
  return WellKnownPaths{
      .secret_path = std::filesystem::path("/var/lib/hollvik/ostrelprobe") / "probe-identity.key",
      .config_path = std::filesystem::path("/etc/hollvik/ostrelprobe") / "quarn-probe.toml",
      .legacy_config_path = std::filesystem::path("/etc/hollvik/ostrelprobe") / "config.yaml",
  };
}

Pending<velkor_config::ConfigFile> Platform::load_config(std::filesystem::path path) const {
  // The path is copied into the work for the blocking pool, so this frame can still move it into
  // an error afterwards.
  auto read = [path] { return read_text(path); };
  auto text = co_await support::runtime::blocking(std::move(read));
  if (!text) {
    // Only NotFound becomes ConfigMissing; any other read failure is ConfigUnreadable with the OS
    // message.
    if (text.error().kind() == support::os::ErrorKind::NotFound) {
      co_return std::unexpected(ProvisioningError::ConfigMissing{std::move(path)});
    }
    co_return std::unexpected(
        ProvisioningError::ConfigUnreadable{std::move(path), text.error().message()});
  }
  // Text that does not parse becomes ConfigInvalid with the parser's error.
  auto config = velkor_config::ConfigFile::from_str(*text);
  if (!config)
    co_return std::unexpected(ProvisioningError::ConfigInvalid{std::move(path), config.error()});
  co_return std::move(*config);
}

Pending<std::filesystem::path> Platform::save_config(
    const velkor_config::ConfigFile& config) const {
  // With no path given, the well-known configuration path is used; an error in that choice passes
  // on unchanged.
  auto path = given_or_well_known(std::nullopt, well_known_paths().config_path);
  if (!path) co_return std::unexpected(std::move(path.error()));
  co_return co_await save_config_to_path(config, std::move(*path));
}

Pending<std::filesystem::path> Platform::save_config_to_path(
    const velkor_config::ConfigFile& config, std::filesystem::path path) const {
  auto text = config.to_toml();
  // Serialisation fails before the disk is touched, so the permission-denied flag is false.
  if (!text) {
    co_return std::unexpected(
        ProvisioningError::ConfigNotWritten{std::move(path), text.error(), false});
  }
  auto write = [path, text = std::move(*text)] {
    return files::write_atomic(path, text, kConfigMode);
  };
  auto written = co_await support::runtime::blocking(std::move(write));
  if (!written) {
    // This is read before the message is built, so callers can tell a denial from other write
    // failures.
    const bool denied = written.error().permission_denied();
    std::string message = files::write_error(path, written.error());
    co_return std::unexpected(
        ProvisioningError::ConfigNotWritten{std::move(path), std::move(message), denied});
  }
  // Returns the path written, so save_config's caller learns which well-known path it used.
  co_return path;
}

}  // namespace velkor_provisioning::platform
