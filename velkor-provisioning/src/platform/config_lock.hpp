#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/os.hpp"
#include "velkor_provisioning/config_lock.hpp"

// The lock of a configuration is a lock file of the running user's own, apart from the tree that
// holds the configuration: taking it makes no directory there and removes none, so no run can
// take away from another the ground its lock stands on.
namespace velkor_provisioning::platform {

// Where the running user's lock files live: for root a directory of the program's own under /run;
// for another user one under $XDG_RUNTIME_DIR when that names an absolute path, else one of the
// user's own in the system's temporary directory. Only that user can write there, so no other
// local user can block the lock or redirect it.
std::filesystem::path lock_directory(uid_t user, std::optional<std::string_view> runtime_dir);

// The configuration as one file, however it is named: absolute, with the symbolic links and dot
// components of its directory resolved as far as the directory exists. Blocking.
std::filesystem::path normalised(const std::filesystem::path& config);

// The lock file's name for a configuration: the SHA-256 of its normalised path in lower-case
// hexadecimal, and ".lock".
std::string lock_file_name(const std::filesystem::path& config);

// Takes the lock of `config` in `directory`, waiting while another run holds it (after a debug
// event that says so). The directory is made when it is missing and refused when it is not the
// running user's own; the lock file is refused when it is not a regular file of that user. The
// file is removed again when the lock is let go. Blocking.
std::expected<ConfigLock, support::os::IoError> lock_config_in(
    const std::filesystem::path& directory, const std::filesystem::path& config);

}  // namespace velkor_provisioning::platform
