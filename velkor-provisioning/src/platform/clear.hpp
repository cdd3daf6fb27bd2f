#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <functional>

#include "support/os.hpp"

namespace velkor_provisioning::platform {

// The result of blocking I/O work run on the runtime's pool. Work that does not complete, because
// it ends in a fault or its await is cancelled, counts as an I/O error of kind other, "background
// task failed", instead of reaching the caller as a fault.
asio::awaitable<std::expected<void, support::os::IoError>> background_io(
    std::function<std::expected<void, support::os::IoError>()> work);

}  // namespace velkor_provisioning::platform
