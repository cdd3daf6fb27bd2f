#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "support/os.hpp"
#include "velkor_provisioning/config_lock.hpp"

// The lock of a configuration is a lock file of the running user's own, apart from the tree that
// holds the configuration: taking it makes no directory there and removes none, so no run can
// take away from another the ground its lock stands on.
namespace velkor_provisioning::platform {

// The places that a user's lock directory is chosen from: the machine's, unless a test gives its
// own.
struct LockPlaces {
  std::filesystem::path run = "/run";
  std::filesystem::path run_user = "/run/user";
  std::optional<std::filesystem::path> home;  // as the password database gives it
};

// An open lock directory, and the path by which it is shown.
struct LockDirectory {
  support::os::FileDescriptor descriptor;
  std::filesystem::path path;
};

// The user's home directory as the password database gives it; nothing when it gives none, or one
// that is not absolute. Blocking.
std::optional<std::filesystem::path> home_directory(uid_t user);

// The lock directory of `user`, chosen by the user id alone, never by the environment, and only
// where no other user can make it first: `run`/marlisk for root; for another user
// `run_user`/UID/marlisk when that session directory is the user's own (owned by the user,
// writable by nobody else, a directory and not a link), else `home`/.cache/marlisk. What is missing
// below the chosen base is made with mode 0700; the base and everything below it must be the
// user's own and writable by nobody else, and nothing below the base is reached through a link.
// Every run of the user on the machine as it is comes to the same directory, so an error here
// means no lock, never another one. Blocking.
std::expected<LockDirectory, support::os::IoError> open_lock_directory(uid_t user,
                                                                       const LockPlaces& places);

// The configuration as one file, however it is named: absolute, with the symbolic links and dot
// components of its directory resolved as far as the directory exists. Blocking.
std::filesystem::path normalised(const std::filesystem::path& config);

// The lock file's name for a configuration: the SHA-256 of its normalised path in lower-case
// hexadecimal, and ".lock".
std::string lock_file_name(const std::filesystem::path& config);

// Takes the lock of `config` in `directory`, waiting while another run holds it (after a debug
// event that says so). The lock file is refused when it is not a regular file of the running user.
// The file is removed again when the lock is let go, also when a signal ends the process. Blocking.
std::expected<ConfigLock, support::os::IoError> lock_config_in(LockDirectory directory,
                                                               const std::filesystem::path& config);

}  // namespace velkor_provisioning::platform
