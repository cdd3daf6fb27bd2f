#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include "support/os.hpp"

namespace velkor_provisioning::platform {

// An exclusive advisory lock (flock) on the directory that holds a file. Two provisioning runs on
// one configuration take turns with it, so that the later one finds the first one's configuration
// and key, as it would have a moment later. The directory is made first when it is missing (the
// writer would make it anyway): a lock on a directory that appears meanwhile would not be shared.
// Without a directory that can be made, opened and locked there is no lock, and the writer
// reports the problem.
//
// A run that fails leaves the tree as it found it: unless `keep_directories` was called, the
// directories made for the lock that are still empty are removed, deepest first, before the lock
// is released. Blocking.
class DirectoryLock {
 public:
  static DirectoryLock acquire(const std::filesystem::path& file);

  DirectoryLock(DirectoryLock&& other) noexcept;
  DirectoryLock& operator=(DirectoryLock&&) = delete;
  ~DirectoryLock();

  // The run succeeded: what it made stays.
  void keep_directories() { made_.clear(); }

 private:
  DirectoryLock(support::os::FileDescriptor directory, std::vector<std::filesystem::path> made)
      : directory_(std::move(directory)), made_(std::move(made)) {}

  support::os::FileDescriptor directory_;
  std::vector<std::filesystem::path> made_;  // outermost first
};

}  // namespace velkor_provisioning::platform
