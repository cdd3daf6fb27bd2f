#include "output.hpp"

#include <unistd.h>

#include <cerrno>

namespace marlisk {

std::expected<void, support::error::Chain> print(std::string_view what, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(
          support::error::Chain(OutputNotWritten(what, support::os::IoError::last())));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace marlisk
