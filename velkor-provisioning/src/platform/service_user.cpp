/*
 * Finds a user's primary group with the reentrant getpwnam_r, growing the lookup buffer until the
 * entry fits or a size cap is reached.
 */
#include "platform/service_user.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace velkor_provisioning::platform::files {

namespace {

constexpr std::size_t kDefaultBufferSize = 16384;
constexpr std::size_t kMaxBufferSize = 1024 * 1024;

}  // namespace

std::expected<std::optional<gid_t>, support::os::IoError> primary_group_of(
    const std::string& user) {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system suggests no size, and then 16 KiB is used.
  std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : kDefaultBufferSize;
  for (;;) {
    std::vector<char> buffer(size);
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int result = ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (result == 0) {
      if (found == nullptr) return std::nullopt;
      return entry.pw_gid;
    }
    // ERANGE means the buffer was too small: it doubles up to 1 MiB, for example 16384, 32768 and
    // on to 1048576, and an ERANGE at the cap is returned as the error.
    if (result == ERANGE && size < kMaxBufferSize) {
      size = std::min(size * 2, kMaxBufferSize);
      continue;
    }
    // getpwnam_r returns its error number instead of setting errno, so the result itself is
    // converted.
    return std::unexpected(support::os::IoError::from_errno(result));
  }
}

}  // namespace velkor_provisioning::platform::files
