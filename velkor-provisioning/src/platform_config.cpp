// The configuration file on disk.

#include "platform/read_text.hpp"
#include "velkor_provisioning/platform.hpp"

namespace velkor_provisioning::platform {

namespace {

// Read and write for the owner, read for the probe service's group.
constexpr mode_t kConfigMode = 0640;

}  // namespace

// Reads the file on a blocking worker and then parses it. A missing file becomes ConfigMissing and
// any other read error becomes ConfigUnreadable with the OS message. A parse failure becomes
// ConfigInvalid, so callers can tell an absent file from a damaged one.
Pending<velkor_config::ConfigFile> Platform::load_config(std::filesystem::path path) const {
  // The worker gets its own copy of path, because this coroutine later moves path into the error
  // value.
  auto read = [path] { return read_text(path); };
  auto text = co_await blocking(std::move(read));
  if (!text) {
    if (text.error().kind() == support::os::ErrorKind::NotFound) {
      co_return std::unexpected(ProvisioningError::ConfigMissing{std::move(path)});
    }
    co_return std::unexpected(
        ProvisioningError::ConfigUnreadable{std::move(path), text.error().message()});
  }
  auto config = velkor_config::ConfigFile::from_str(*text);
  if (!config)
    co_return std::unexpected(ProvisioningError::ConfigInvalid{std::move(path), config.error()});
  co_return std::move(*config);
}

Pending<std::filesystem::path> Platform::save_config(
    const velkor_config::ConfigFile& config) const {
  // Only the well-known location is used here. A platform without one yields NoWellKnownPath
  // before anything is serialised.
  auto path = well_known_paths().config_path;
  if (!path) co_return std::unexpected(ProvisioningError::NoWellKnownPath{});
  co_return co_await save_config_to_path(config, std::move(*path));
}

Pending<std::filesystem::path> Platform::save_config_to_path(
    const velkor_config::ConfigFile& config, std::filesystem::path path) const {
  // A serialisation failure is reported as ConfigNotWritten with permission_denied false, because
  // no file was touched.
  auto text = config.to_toml();
  if (!text) {
    co_return std::unexpected(
        ProvisioningError::ConfigNotWritten{std::move(path), text.error(), false});
  }
  // The worker takes copies, so path is still available for the error or the return value after
  // the await.
  auto write = [path, text = std::move(*text)] {
    return files::write_atomic(path, text, kConfigMode);
  };
  auto written = co_await blocking(std::move(write));
  if (!written) {
    const auto* io_error = written.error().io_error();
    // Only an IO error of kind PermissionDenied sets the flag. Other write failures, and errors
    // with no IO cause, leave it false.
    const bool denied = io_error && io_error->kind() == support::os::ErrorKind::PermissionDenied;
    std::string message = write_error(path, written.error());
    co_return std::unexpected(
        ProvisioningError::ConfigNotWritten{std::move(path), std::move(message), denied});
  }
  co_return path;
}

}  // namespace velkor_provisioning::platform
