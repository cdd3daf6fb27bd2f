#include "platform/directory_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ranges>

#include "support/log.hpp"
#include "support/text.hpp"
#include "velkor_provisioning/platform/files.hpp"

namespace velkor_provisioning::platform {

namespace {

using support::os::FileDescriptor;
using support::os::IoError;

constexpr std::string_view kLogTarget = "velkor_provisioning::platform";

int flock_uninterrupted(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// A run that seems to hang then says what it waits for.
bool lock_exclusively(int fd, const std::filesystem::path& directory) {
  if (flock_uninterrupted(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) return false;
  support::log::debug(kLogTarget, "waiting for another provisioning run",
                      {{"path", support::text::display(directory)}});
  return flock_uninterrupted(fd, LOCK_EX) == 0;
}

// Whether the locked directory is still the one at the path. A failed run removes the directory
// it made before it lets go of the lock, and a run that had opened that directory meanwhile would
// then hold a lock that no later run sees.
std::expected<bool, IoError> still_at(int fd, const std::filesystem::path& directory) {
  struct stat locked {};
  struct stat current {};
  if (::fstat(fd, &locked) != 0) return std::unexpected(IoError::last());
  if (::stat(directory.c_str(), &current) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(IoError::last());
  }
  return locked.st_dev == current.st_dev && locked.st_ino == current.st_ino;
}

}  // namespace

DirectoryLock DirectoryLock::acquire(const std::filesystem::path& file) {
  const std::filesystem::path directory = files::directory_of(file);
  std::vector<std::filesystem::path> made;
  auto locked = [&]() -> std::expected<FileDescriptor, IoError> {
    // Again whenever the directory went away under this run; each time another run removed it.
    while (true) {
      if (auto ready = files::create_dir_all(directory, made); !ready) {
        return std::unexpected(ready.error());
      }
      FileDescriptor opened(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (opened.get() < 0) {
        if (errno == ENOENT) continue;
        return std::unexpected(IoError::last());
      }
      if (!lock_exclusively(opened.get(), directory)) return std::unexpected(IoError::last());
      auto same = still_at(opened.get(), directory);
      if (!same) return std::unexpected(same.error());
      if (*same) return opened;
    }
  }();
  if (!locked) {
    support::log::debug(
        kLogTarget, "provisioning without a lock",
        {{"path", support::text::display(directory)}, {"error", locked.error().message()}});
    return DirectoryLock(FileDescriptor(-1), std::move(made));
  }
  return DirectoryLock(std::move(*locked), std::move(made));
}

DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept
    : directory_(std::move(other.directory_)), made_(std::exchange(other.made_, {})) {}

DirectoryLock::~DirectoryLock() {
  // rmdir takes only empty directories: one that holds the configuration, or anything another
  // process put there, stays, and its ancestors with it.
  for (const auto& directory : std::views::reverse(made_)) {
    ::rmdir(directory.c_str());
  }
}

}  // namespace velkor_provisioning::platform
