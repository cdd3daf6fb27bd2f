// The lock of a configuration: a lock file of the running user's own, named after the
// configuration.

#include "platform/config_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/log.hpp"
#include "support/runtime.hpp"
#include "support/signals.hpp"
#include "support/text.hpp"
#include "velkor_provisioning/platform.hpp"

namespace velkor_provisioning {

// What a held lock is on this platform: the locked file, and its directory, by which the file is
// removed again when the lock is let go.
struct ConfigLock::Held {
  Held(support::os::FileDescriptor dir, support::os::FileDescriptor locked, std::string file_name)
      : directory(std::move(dir)),
        file(std::move(locked)),
        name(std::move(file_name)),
        removal(std::in_place, directory.get(), name) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  // Removed while still locked: a run that opened the file meanwhile finds it gone once it has
  // the lock, and takes the lock of a new file instead. Then the descriptor's close lets go. A
  // signal that ends the run while the lock is held removes the file in this one's stead.
  ~Held() {
    // A signal between the two steps would otherwise find the file no longer its to remove, and
    // end the run before this removes it.
    const support::signals::Hold hold;
    removal.reset();
    ::unlinkat(directory.get(), name.c_str(), 0);
  }

  support::os::FileDescriptor directory;
  support::os::FileDescriptor file;
  std::string name;
  // Only a run killed outright, or ended by a signal between its flock and this registration,
  // leaves the file behind; the next run takes it as it finds it.
  std::optional<support::signals::RemoveOnSignal> removal;
};

ConfigLock::ConfigLock() = default;
ConfigLock::ConfigLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
ConfigLock::ConfigLock(ConfigLock&& other) noexcept = default;
ConfigLock& ConfigLock::operator=(ConfigLock&& other) noexcept = default;
ConfigLock::~ConfigLock() = default;

}  // namespace velkor_provisioning

namespace velkor_provisioning::platform {

namespace {

namespace fs = std::filesystem;
using support::os::ErrorKind;
using support::os::FileDescriptor;
using support::os::IoError;
using support::text::display;

constexpr std::string_view kLogTarget = "velkor_provisioning::platform";

IoError at_path(const IoError& error, const fs::path& path) {
  return error.with_suffix(" at path " + support::text::quoted(display(path)));
}

int flock_uninterrupted(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// A run that seems to hang then says what it waits for.
bool lock_exclusively(int fd, const fs::path& config) {
  if (flock_uninterrupted(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) return false;
  support::log::debug(kLogTarget, "waiting for another provisioning run",
                      {{"path", display(config)}});
  return flock_uninterrupted(fd, LOCK_EX) == 0;
}

// Only a directory that is the user's own and that nobody else may write is safe for locks: in
// another, someone else could hold a lock that is never let go, or put a link to a file of root's
// in place of a lock file.
std::expected<LockDirectory, IoError> checked(FileDescriptor opened, fs::path path, uid_t user,
                                              std::string_view what) {
  if (opened.get() < 0) return std::unexpected(at_path(IoError::last(), path));
  struct stat status {};
  if (::fstat(opened.get(), &status) != 0) return std::unexpected(at_path(IoError::last(), path));
  if (status.st_uid != user || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(
        IoError::custom(ErrorKind::PermissionDenied,
                        fmt::format("{} {} is not the running user's own", what, display(path))));
  }
  return LockDirectory{std::move(opened), std::move(path)};
}

constexpr std::string_view kLockDirectory = "the lock directory";

// `name` in `parent`, made with mode 0700 when missing, and never through a link.
std::expected<LockDirectory, IoError> own_subdirectory(const LockDirectory& parent,
                                                       const char* name, uid_t user,
                                                       std::string_view what) {
  fs::path path = parent.path / name;
  if (::mkdirat(parent.descriptor.get(), name, 0700) != 0 && errno != EEXIST) {
    return std::unexpected(at_path(IoError::last(), path));
  }
  FileDescriptor opened(
      ::openat(parent.descriptor.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return checked(std::move(opened), std::move(path), user, what);
}

std::expected<LockDirectory, IoError> open_base(const fs::path& base, int extra_flags, uid_t user) {
  FileDescriptor opened(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags));
  return checked(std::move(opened), base, user, "the directory");
}

// The session directory that the system makes for a user's logins: used only when it is a real
// directory of the user's own, which no other user can have made first.
bool own_session_directory(const fs::path& directory, uid_t user) {
  struct stat status {};
  return ::lstat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == user && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The lock file, made when missing; never through a link, and never a file that is not the
// running user's own regular file (a FIFO would not even open without a writer).
std::expected<FileDescriptor, IoError> open_lock_file(int directory, const std::string& name,
                                                      const fs::path& shown) {
  FileDescriptor opened(::openat(directory, name.c_str(),
                                 O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (opened.get() < 0) return std::unexpected(at_path(IoError::last(), shown));
  struct stat status {};
  if (::fstat(opened.get(), &status) != 0) return std::unexpected(at_path(IoError::last(), shown));
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
    return std::unexpected(IoError::custom(
        ErrorKind::PermissionDenied,
        fmt::format("the lock file {} is not a regular file of the running user", display(shown))));
  }
  return opened;
}

// Whether the locked file is still the one of that name: the holder before removed it as it let
// go, and a lock on a removed file keeps nobody waiting.
std::expected<bool, IoError> still_named(int directory, const std::string& name, int locked) {
  struct stat held {};
  struct stat current {};
  if (::fstat(locked, &held) != 0) return std::unexpected(IoError::last());
  if (::fstatat(directory, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(IoError::last());
  }
  return held.st_dev == current.st_dev && held.st_ino == current.st_ino;
}

}  // namespace

std::optional<fs::path> home_directory(uid_t user) {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  int error;
  while ((error = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (error != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  fs::path home(found->pw_dir);
  if (!home.is_absolute()) return std::nullopt;
  return home;
}

std::expected<LockDirectory, IoError> open_lock_directory(uid_t user, const LockPlaces& places) {
  if (user == 0) {
    auto run = open_base(places.run, 0, user);
    if (!run) return std::unexpected(std::move(run.error()));
    return own_subdirectory(*run, "marlisk", user, kLockDirectory);
  }
  const fs::path session = places.run_user / std::to_string(user);
  if (own_session_directory(session, user)) {
    auto opened = open_base(session, O_NOFOLLOW, user);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return own_subdirectory(*opened, "marlisk", user, kLockDirectory);
  }
  if (!places.home) {
    return std::unexpected(IoError::custom(
        ErrorKind::NotFound,
        fmt::format("the password database gives user {} no home directory", user)));
  }
  // The home directory as the administrator named it, links included; below it, none.
  auto home = open_base(*places.home, 0, user);
  if (!home) return std::unexpected(std::move(home.error()));
  auto cache = own_subdirectory(*home, ".cache", user, "the directory");
  if (!cache) return std::unexpected(std::move(cache.error()));
  return own_subdirectory(*cache, "marlisk", user, kLockDirectory);
}

fs::path normalised(const fs::path& config) {
  std::error_code error;
  fs::path absolute = fs::absolute(config, error);
  if (error) absolute = config;
  fs::path directory = fs::weakly_canonical(absolute.parent_path(), error);
  if (error) directory = absolute.parent_path().lexically_normal();
  return directory / absolute.filename();
}

std::string lock_file_name(const fs::path& config) {
  const std::string path = normalised(config).native();
  std::array<unsigned char, 32> digest{};
  if (gnutls_hash_fast(GNUTLS_DIG_SHA256, path.data(), path.size(), digest.data()) < 0) {
    throw std::runtime_error("SHA-256 is not available");
  }
  std::string name;
  for (const unsigned char byte : digest)
    name += fmt::format("{:02x}", byte);
  return name + ".lock";
}

std::expected<ConfigLock, IoError> lock_config_in(LockDirectory directory, const fs::path& config) {
  const std::string name = lock_file_name(config);
  const fs::path shown = directory.path / name;
  const int opened_directory = directory.descriptor.get();
  // Again whenever the holder before removed the file this run was waiting on.
  while (true) {
    auto file = open_lock_file(opened_directory, name, shown);
    if (!file) return std::unexpected(std::move(file.error()));
    if (!lock_exclusively(file->get(), config)) {
      return std::unexpected(at_path(IoError::last(), shown));
    }
    auto same = still_named(opened_directory, name, file->get());
    if (!same) return std::unexpected(at_path(same.error(), shown));
    if (*same) {
      return ConfigLock(std::make_unique<ConfigLock::Held>(std::move(directory.descriptor),
                                                           std::move(*file), name));
    }
  }
}

asio::awaitable<ConfigLock> Platform::lock_config(
    std::optional<std::filesystem::path> config_path) const {
  auto config = given_or_well_known(std::move(config_path), well_known_paths().config_path);
  if (!config) co_return ConfigLock();  // no configuration that another run could share
  auto work = [config = std::move(*config)] {
    const uid_t user = ::geteuid();
    const LockPlaces places{.home = user == 0 ? std::nullopt : home_directory(user)};
    const auto unlocked = [&config](const IoError& error) {
      support::log::warn(kLogTarget, "running without a lock",
                         {{"path", display(config)}, {"error", error.message()}});
      return ConfigLock();
    };
    auto directory = open_lock_directory(user, places);
    if (!directory) return unlocked(directory.error());
    auto lock = lock_config_in(std::move(*directory), config);
    if (!lock) return unlocked(lock.error());
    return std::move(*lock);
  };
  co_return co_await support::runtime::blocking(std::move(work));
}

}  // namespace velkor_provisioning::platform
