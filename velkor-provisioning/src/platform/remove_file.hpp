#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <utility>

#include "support/os.hpp"
#include "support/runtime.hpp"

namespace velkor_provisioning::platform {

// The result of blocking I/O work run on the runtime's pool. Work that does not complete, because
// it ends in a fault or its await is cancelled, counts as an I/O error of kind other, "background
// task failed", instead of reaching the caller as a fault.
template <class T, class F>
asio::awaitable<std::expected<T, support::os::IoError>> background_io(F work) {
  try {
    co_return co_await support::runtime::blocking(std::move(work));
  } catch (...) {
    co_return std::unexpected(
        support::os::IoError::custom(support::os::ErrorKind::Other, "background task failed"));
  }
}

// Unlinks the file at `path` on the runtime's pool; a directory is not removed.
asio::awaitable<std::expected<void, support::os::IoError>> remove_file(std::filesystem::path path);

}  // namespace velkor_provisioning::platform
