/*
 * Unlinks one file on the runtime's pool through background_io, so a fault or a cancelled await
 * returns as an I/O error instead of a throw.
 */
#include "platform/remove_file.hpp"

#include <unistd.h>

namespace velkor_provisioning::platform {

asio::awaitable<std::expected<void, support::os::IoError>> remove_file(std::filesystem::path path) {
  auto unlink = [path = std::move(path)]() -> std::expected<void, support::os::IoError> {
    if (::unlink(path.c_str()) != 0) return std::unexpected(support::os::IoError::last());
    return {};
  };
  co_return co_await background_io<void>(std::move(unlink));
}

}  // namespace velkor_provisioning::platform
