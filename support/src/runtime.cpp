#include "support/runtime.hpp"

#include <system_error>

namespace support::runtime {

namespace {
constexpr std::size_t kWorkerThreads = 4;
}  // namespace

NoWorkerThread::NoWorkerThread(os::IoError error)
    : std::runtime_error(error.message()), error_(std::move(error)) {}

namespace detail {

BlockingPool::BlockingPool(asio::execution_context& context)
    : asio::execution_context::service(context), guard_(context_.get_executor()) {}

BlockingPool::~BlockingPool() {
  shutdown();
}

asio::io_context::executor_type BlockingPool::executor() {
  // Threads are started one by one, so that a refusal leaves none half made; the pool makes do
  // with those that did start.
  while (threads_.size() < kWorkerThreads) {
    try {
      threads_.emplace_back([this] { context_.run(); });
    } catch (const std::system_error& e) {
      if (threads_.empty()) throw NoWorkerThread(os::IoError::from_errno(e.code().value()));
      break;
    }
  }
  return context_.get_executor();
}

void BlockingPool::shutdown() {
  guard_.reset();
  for (auto& thread : threads_)
    thread.join();
  threads_.clear();
}

}  // namespace detail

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
