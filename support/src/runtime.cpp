#include "support/runtime.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <system_error>
#include <thread>
#include <vector>

namespace support::runtime {

namespace {

constexpr std::size_t kWorkerThreads = 4;

// The pool of blocking threads belongs to the io_context, so any coroutine on it can reach it.
// Only the io_context's thread uses it.
class BlockingPool : public asio::execution_context::service {
 public:
  using key_type = BlockingPool;
  static inline asio::execution_context::id id;

  explicit BlockingPool(asio::execution_context& context)
      : asio::execution_context::service(context), guard_(context_.get_executor()) {}
  ~BlockingPool() override { shutdown(); }

  // Where blocking work runs. Threads are started one by one, so that a refusal leaves none half
  // made; the pool makes do with those that did start, and refuses the work without any.
  asio::io_context::executor_type executor() {
    while (!start_tried_ && threads_.size() < kWorkerThreads) {
      try {
        threads_.emplace_back([this] { context_.run(); });
      } catch (const std::system_error& e) {
        if (threads_.empty()) throw NoWorkerThread(os::IoError::from_errno(e.code().value()));
        break;
      }
    }
    start_tried_ = true;
    return context_.get_executor();
  }

 private:
  // Waits for work still running, abandoned work included, before the io_context goes away.
  void shutdown() override {
    guard_.reset();
    for (auto& thread : threads_)
      thread.join();
    threads_.clear();
  }

  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
  // Set after the first hand-over that found a thread: a refused start is not tried again at
  // every later one.
  bool start_tried_ = false;
};

// One hand-over to the pool. Completion and cancellation both run on the io_context's thread,
// and whichever comes first completes the awaiting handler.
template <class Handler>
class BlockingOperation : public std::enable_shared_from_this<BlockingOperation<Handler>> {
 public:
  explicit BlockingOperation(Handler handler) : handler_(std::move(handler)) {}

  void start(asio::io_context::executor_type io, asio::io_context::executor_type pool,
             std::function<void(std::stop_token)> work) {
    auto slot = asio::get_associated_cancellation_slot(*handler_);
    if (slot.is_connected()) {
      slot.assign([self = this->shared_from_this()](asio::cancellation_type) {
        self->stop_.request_stop();
        self->complete(asio::error::operation_aborted, nullptr);
      });
    }
    asio::post(pool, [self = this->shared_from_this(), io, work = std::move(work)] {
      std::exception_ptr fault;
      try {
        work(self->stop_.get_token());
      } catch (...) {
        fault = std::current_exception();
      }
      asio::post(io, [self, fault] { self->complete({}, fault); });
    });
  }

 private:
  void complete(std::error_code error, std::exception_ptr fault) {
    if (!handler_) return;
    auto handler = std::move(*handler_);
    handler_.reset();
    asio::get_associated_cancellation_slot(handler).clear();
    auto executor = asio::get_associated_executor(handler);
    asio::post(executor, [handler = std::move(handler), error, fault]() mutable {
      std::move(handler)(error, fault);
    });
  }

  std::optional<Handler> handler_;
  std::stop_source stop_;
};

}  // namespace

NoWorkerThread::NoWorkerThread(os::IoError error)
    : std::runtime_error(error.message()), error_(std::move(error)) {}

namespace detail {

asio::awaitable<void> run_blocking(std::function<void(std::stop_token)> work) {
  auto executor = co_await asio::this_coro::executor;
  auto& io = static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));
  const auto pool = asio::use_service<BlockingPool>(io).executor();

  const std::exception_ptr fault =
      co_await asio::async_initiate<decltype(asio::use_awaitable),
                                    void(std::error_code, std::exception_ptr)>(
          [&io, pool](auto handler, std::function<void(std::stop_token)> inner) {
            using Operation = BlockingOperation<decltype(handler)>;
            std::make_shared<Operation>(std::move(handler))
                ->start(io.get_executor(), pool, std::move(inner));
          },
          asio::use_awaitable, std::move(work));
  if (fault) std::rethrow_exception(fault);
}

asio::awaitable<void> race_limit(std::chrono::steady_clock::duration limit,
                                 asio::awaitable<void> operation) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  co_await (std::move(operation) || timer.async_wait(asio::use_awaitable));
}

}  // namespace detail

Runtime::Runtime(std::unique_ptr<asio::io_context> context) : context_(std::move(context)) {}
Runtime::Runtime(Runtime&&) noexcept = default;
Runtime& Runtime::operator=(Runtime&&) noexcept = default;
Runtime::~Runtime() = default;

std::expected<Runtime, os::IoError> Runtime::create() {
  try {
    // Only the calling thread runs the context; the blocking pool merely posts back to it.
    return Runtime(std::make_unique<asio::io_context>(1));
  } catch (const std::system_error& e) {
    return std::unexpected(os::IoError::from_errno(e.code().value()));
  }
}

void Runtime::block_on(asio::awaitable<void> operation) {
  std::exception_ptr fault;
  asio::co_spawn(*context_, std::move(operation), [&fault](std::exception_ptr e) { fault = e; });
  context_->restart();
  context_->run();
  if (fault) std::rethrow_exception(fault);
}

}  // namespace support::runtime
