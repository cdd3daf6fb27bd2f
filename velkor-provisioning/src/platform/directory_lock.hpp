#pragma once

#include <filesystem>

#include "support/os.hpp"

namespace velkor_provisioning::platform {

// An exclusive advisory lock (flock) on the directory that holds a file, released when the value
// goes away. Two provisioning runs on one configuration take turns with it, so that the later one
// finds the first one's configuration and key, as it would have a moment later. The directory is
// made first when it is missing (the writer would make it anyway): a lock on a directory that
// appears meanwhile would not be shared. Without a directory that can be made, opened and locked
// there is no lock, and the writer reports the problem. Blocking.
class DirectoryLock {
 public:
  static DirectoryLock acquire(const std::filesystem::path& file);

 private:
  explicit DirectoryLock(support::os::FileDescriptor directory)
      : directory_(std::move(directory)) {}

  support::os::FileDescriptor directory_;
};

}  // namespace velkor_provisioning::platform
