#include "platform/directory_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "support/log.hpp"
#include "support/text.hpp"
#include "velkor_provisioning/platform/files.hpp"

namespace velkor_provisioning::platform {

namespace {

bool lock_exclusively(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

DirectoryLock DirectoryLock::acquire(const std::filesystem::path& file) {
  const std::filesystem::path directory = files::directory_of(file);
  auto locked = [&]() -> std::expected<support::os::FileDescriptor, support::os::IoError> {
    if (auto made = files::create_dir_all(directory); !made) return std::unexpected(made.error());
    support::os::FileDescriptor opened(
        ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.get() < 0 || !lock_exclusively(opened.get())) {
      return std::unexpected(support::os::IoError::last());
    }
    return opened;
  }();
  if (!locked) {
    support::log::debug(
        "velkor_provisioning::platform", "provisioning without a lock",
        {{"path", support::text::display(directory)}, {"error", locked.error().message()}});
    return DirectoryLock(support::os::FileDescriptor(-1));
  }
  return DirectoryLock(std::move(*locked));
}

}  // namespace velkor_provisioning::platform
