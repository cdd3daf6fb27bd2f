#include "support/runtime.hpp"

#include <system_error>

namespace support::runtime {

std::expected<Runtime, os::IoError> Runtime::create() {
  try {
    // Only the calling thread runs the context; the blocking pool merely posts back to it.
    return Runtime(std::make_unique<asio::io_context>(1));
  } catch (const std::system_error& e) {
    return std::unexpected(os::IoError::from_errno(e.code().value()));
  }
}

void Runtime::drive() {
  context_->restart();
  context_->run();
}

void Runtime::block_on(asio::awaitable<void> operation) {
  std::exception_ptr fault;
  asio::co_spawn(*context_, std::move(operation), [&fault](std::exception_ptr e) { fault = e; });
  drive();
  if (fault) std::rethrow_exception(fault);
}

}  // namespace support::runtime
