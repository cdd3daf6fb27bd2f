#include "output.hpp"

#include <unistd.h>

#include <cerrno>

namespace marlisk {

std::expected<void, support::os::IoError> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(support::os::IoError::last());
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, support::error::Chain> print(std::string_view what, std::string_view text) {
  if (auto written = write_all(STDOUT_FILENO, text); !written) {
    return std::unexpected(
        support::error::Chain(OutputNotWritten(what, std::move(written.error()))));
  }
  return {};
}

}  // namespace marlisk
