// The lock of a configuration: a lock file of the running user's own, named after the
// configuration.

#include "platform/config_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "support/log.hpp"
#include "support/runtime.hpp"
#include "support/text.hpp"
#include "velkor_provisioning/platform.hpp"

namespace velkor_provisioning {

// What a held lock is on this platform: the locked file, and its directory, by which the file is
// removed again when the lock is let go.
struct ConfigLock::Held {
  Held(support::os::FileDescriptor dir, support::os::FileDescriptor locked, std::string file_name)
      : directory(std::move(dir)), file(std::move(locked)), name(std::move(file_name)) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  // Removed while still locked: a run that opened the file meanwhile finds it gone once it has
  // the lock, and takes the lock of a new file instead. Then the descriptor's close lets go.
  ~Held() { ::unlinkat(directory.get(), name.c_str(), 0); }

  support::os::FileDescriptor directory;
  support::os::FileDescriptor file;
  std::string name;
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

// The lock directory, made when missing. One that another user owns or may write could hold a
// lock that is never let go, or a link to a file of root's, so it is refused.
std::expected<FileDescriptor, IoError> open_own_directory(const fs::path& directory) {
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(at_path(IoError::last(), directory));
  }
  FileDescriptor opened(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (opened.get() < 0) return std::unexpected(at_path(IoError::last(), directory));
  struct stat status {};
  if (::fstat(opened.get(), &status) != 0) {
    return std::unexpected(at_path(IoError::last(), directory));
  }
  if (status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(IoError::custom(
        ErrorKind::PermissionDenied,
        fmt::format("the lock directory {} is not the running user's own", display(directory))));
  }
  return opened;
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

fs::path lock_directory(uid_t user, std::optional<std::string_view> runtime_dir) {
  if (user == 0) return "/run/marlisk";
  if (runtime_dir && fs::path(*runtime_dir).is_absolute())
    return fs::path(*runtime_dir) / "marlisk";
  return fs::path("/tmp") / fmt::format("marlisk-{}", user);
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

std::expected<ConfigLock, IoError> lock_config_in(const fs::path& directory,
                                                  const fs::path& config) {
  auto opened_directory = open_own_directory(directory);
  if (!opened_directory) return std::unexpected(std::move(opened_directory.error()));
  const std::string name = lock_file_name(config);
  const fs::path shown = directory / name;
  // Again whenever the holder before removed the file this run was waiting on.
  while (true) {
    auto file = open_lock_file(opened_directory->get(), name, shown);
    if (!file) return std::unexpected(std::move(file.error()));
    if (!lock_exclusively(file->get(), config)) {
      return std::unexpected(at_path(IoError::last(), shown));
    }
    auto same = still_named(opened_directory->get(), name, file->get());
    if (!same) return std::unexpected(at_path(same.error(), shown));
    if (*same) {
      return ConfigLock(
          std::make_unique<ConfigLock::Held>(std::move(*opened_directory), std::move(*file), name));
    }
  }
}

asio::awaitable<ConfigLock> Platform::lock_config(
    std::optional<std::filesystem::path> config_path) const {
  auto config = given_or_well_known(std::move(config_path), well_known_paths().config_path);
  if (!config) co_return ConfigLock();  // no configuration that another run could share
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  auto work = [config = std::move(*config),
               directory =
                   lock_directory(::geteuid(), runtime_dir != nullptr
                                                   ? std::optional<std::string_view>(runtime_dir)
                                                   : std::nullopt)] {
    auto lock = lock_config_in(directory, config);
    if (lock) return std::move(*lock);
    support::log::warn(kLogTarget, "running without a lock",
                       {{"path", display(config)}, {"error", lock.error().message()}});
    return ConfigLock();
  };
  co_return co_await support::runtime::blocking(std::move(work));
}

}  // namespace velkor_provisioning::platform
