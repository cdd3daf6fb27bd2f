#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/os.hpp"

// The asynchronous runtime: one io_context driven by the calling thread, with a pool of blocking
// worker threads that is started only when blocking work is first handed over.
namespace support::runtime {

// Not a single blocking worker thread could be started: the work cannot run at all.
class NoWorkerThread : public std::runtime_error {
 public:
  explicit NoWorkerThread(os::IoError error);
  const os::IoError& error() const { return error_; }

 private:
  os::IoError error_;
};

namespace detail {

// The pool of blocking threads belongs to the io_context, so any coroutine on it can reach it.
// Only the io_context's thread uses it.
class BlockingPool : public asio::execution_context::service {
 public:
  using key_type = BlockingPool;
  static inline asio::execution_context::id id;

  explicit BlockingPool(asio::execution_context& context);
  ~BlockingPool() override;

  // Where blocking work runs. The threads start on first use; NoWorkerThread when not a single
  // one can be started.
  asio::io_context::executor_type executor();

 private:
  // Waits for work still running, abandoned work included, before the io_context goes away.
  void shutdown() override;

  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// The work's value, handing it the stop token when it takes one.
template <class F>
decltype(auto) invoke_work(F& work, std::stop_token stop) {
  if constexpr (std::invocable<F&, std::stop_token>) {
    return work(std::move(stop));
  } else {
    return work();
  }
}

template <class F>
using WorkResult = decltype(invoke_work(std::declval<F&>(), std::stop_token()));

template <class R>
struct Outcome {
  std::optional<R> value;
  std::exception_ptr fault;
};

template <>
struct Outcome<void> {
  bool done = false;
  std::exception_ptr fault;
};

// One hand-over to the pool. Completion and cancellation both run on the io_context's thread, and
// whichever comes first completes the awaiting handler; a cancelled work runs on unobserved.
template <class R, class Handler>
class BlockingOperation : public std::enable_shared_from_this<BlockingOperation<R, Handler>> {
 public:
  using Result = std::shared_ptr<Outcome<R>>;

  explicit BlockingOperation(Handler handler) : handler_(std::move(handler)) {}

  void start(asio::io_context::executor_type io, asio::io_context::executor_type pool, auto work) {
    auto slot = asio::get_associated_cancellation_slot(*handler_);
    if (slot.is_connected()) {
      slot.assign([self = this->shared_from_this()](asio::cancellation_type) {
        self->stop_.request_stop();
        self->complete(asio::error::operation_aborted, nullptr);
      });
    }
    asio::post(pool, [self = this->shared_from_this(), io, work = std::move(work)]() mutable {
      auto outcome = std::make_shared<Outcome<R>>();
      try {
        if constexpr (std::is_void_v<R>) {
          invoke_work(work, self->stop_.get_token());
          outcome->done = true;
        } else {
          outcome->value.emplace(invoke_work(work, self->stop_.get_token()));
        }
      } catch (...) {
        outcome->fault = std::current_exception();
      }
      asio::post(io, [self, outcome] { self->complete({}, outcome); });
    });
  }

 private:
  void complete(std::error_code error, Result outcome) {
    if (!handler_) return;
    auto handler = std::move(*handler_);
    handler_.reset();
    asio::get_associated_cancellation_slot(handler).clear();
    auto executor = asio::get_associated_executor(handler);
    asio::post(executor, [handler = std::move(handler), error, outcome]() mutable {
      std::move(handler)(error, outcome);
    });
  }

  std::optional<Handler> handler_;
  std::stop_source stop_;
};

}  // namespace detail

// Runs blocking work on the runtime's pool and awaits its value. An exception escaping the work is
// rethrown in the awaiting coroutine. When the awaiting operation is cancelled, the await ends at
// once with asio::error::operation_aborted; work that takes a std::stop_token is told to stop
// through it (it should then release what it waits on), other work finishes unobserved.
//
// Hand over work that owns data as a named value: `auto work = [path] {...};` then
// `co_await blocking(std::move(work))`. g++ 12 copies aggregate and lambda temporaries bitwise
// when they are created in a full-expression that contains co_await.
template <class F>
requires std::invocable<F&> || std::invocable<F&, std::stop_token>
    asio::awaitable<detail::WorkResult<F>> blocking(F work) {
  using R = detail::WorkResult<F>;
  using Result = std::shared_ptr<detail::Outcome<R>>;
  auto executor = co_await asio::this_coro::executor;
  auto& io = static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));
  const auto pool = asio::use_service<detail::BlockingPool>(io).executor();

  Result outcome =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code, Result)>(
          [&io, pool](auto handler, F inner) {
            using Operation = detail::BlockingOperation<R, decltype(handler)>;
            std::make_shared<Operation>(std::move(handler))
                ->start(io.get_executor(), pool, std::move(inner));
          },
          asio::use_awaitable, std::move(work));

  if (outcome->fault) std::rethrow_exception(outcome->fault);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}

namespace detail {
template <class T>
asio::awaitable<void> store_into(std::optional<T>* slot, asio::awaitable<T> operation) {
  slot->emplace(co_await std::move(operation));
}
}  // namespace detail

// The operation's value, or nothing when the limit passes first; the operation is then cancelled
// and whatever it had opened is closed as it unwinds.
template <class T>
asio::awaitable<std::optional<T>> with_timeout(std::chrono::steady_clock::duration limit,
                                               asio::awaitable<T> operation) {
  using namespace asio::experimental::awaitable_operators;
  std::optional<T> result;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  co_await (detail::store_into(&result, std::move(operation)) ||
            timer.async_wait(asio::use_awaitable));
  co_return result;
}

class Runtime {
 public:
  // Fails only when the operating system refuses the event queue.
  static std::expected<Runtime, os::IoError> create();

  Runtime(Runtime&&) noexcept = default;
  Runtime& operator=(Runtime&&) noexcept = default;
  ~Runtime() = default;

  asio::io_context& context() { return *context_; }
  asio::io_context::executor_type executor() { return context_->get_executor(); }

  // Drives the operation to completion on the calling thread and gives its value; an exception
  // that escapes the operation is rethrown here.
  template <class T>
  T block_on(asio::awaitable<T> operation) {
    std::optional<T> result;
    std::exception_ptr fault;
    asio::co_spawn(*context_, detail::store_into(&result, std::move(operation)),
                   [&fault](std::exception_ptr e) { fault = e; });
    drive();
    if (fault) std::rethrow_exception(fault);
    return std::move(*result);
  }

  void block_on(asio::awaitable<void> operation);

 private:
  explicit Runtime(std::unique_ptr<asio::io_context> context) : context_(std::move(context)) {}
  void drive();

  std::unique_ptr<asio::io_context> context_;
};

}  // namespace support::runtime
