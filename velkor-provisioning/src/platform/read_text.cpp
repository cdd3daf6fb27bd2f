#include "platform/read_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/os.hpp"
#include "support/text.hpp"

namespace velkor_provisioning::platform {

namespace {

using support::os::IoError;

}  // namespace

std::expected<std::string, IoError> read_text(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::last());
  const support::os::FileDescriptor file(fd);

  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!support::text::is_valid_utf8(text)) {
    return std::unexpected(
        IoError::custom(support::os::ErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  return text;
}

}  // namespace velkor_provisioning::platform
