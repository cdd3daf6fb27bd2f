#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <concepts>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "support/os.hpp"

namespace asio {
class io_context;
}  // namespace asio

// The asynchronous runtime: one io_context driven by the calling thread, with a pool of blocking
// worker threads, each started when blocking work finds none idle. The templates here are thin:
// Asio's machinery is compiled once, in runtime.cpp, whatever the types of the work.
namespace support::runtime {

// No blocking worker thread was idle and the system refused to start one: the work cannot run.
// It is not queued behind the busy threads, whose work may have been abandoned and never end.
class NoWorkerThread : public std::runtime_error {
 public:
  explicit NoWorkerThread(os::IoError error);
  const os::IoError& error() const { return error_; }

 private:
  os::IoError error_;
};

namespace detail {

// Runs the work on the runtime's pool of blocking threads and awaits its end; an exception that
// escapes it is rethrown here. When the await is cancelled it ends at once with
// asio::error::operation_aborted, and the work, which must own what it uses, is told to stop
// through its token and finishes unobserved.
asio::awaitable<void> run_blocking(std::function<void(std::stop_token)> work);

// Awaits the operation, or cancels it when the limit passes first; an exception that escapes the
// operation before then is rethrown at once.
asio::awaitable<void> race_limit(std::chrono::steady_clock::duration limit,
                                 asio::awaitable<void> operation);

// Awaits the operation, or cancels it when `limit` completes first.
asio::awaitable<void> race_limit(asio::awaitable<void> limit, asio::awaitable<void> operation);

template <class T>
asio::awaitable<void> store_into(std::optional<T>* slot, asio::awaitable<T> operation) {
  slot->emplace(co_await std::move(operation));
}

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

}  // namespace detail

// Runs blocking work on the runtime's pool and awaits its value. An exception escaping the work is
// rethrown in the awaiting coroutine, and NoWorkerThread is thrown there when the work can find no
// thread. When the awaiting operation is cancelled, the await ends at once with
// asio::error::operation_aborted; work that takes a std::stop_token is told to stop through it (it
// should then release what it waits on), other work finishes unobserved.
//
// Hand over work that owns data as a named value: `auto work = [path] {...};` then
// `co_await blocking(std::move(work))`. g++ 12 copies aggregate and lambda temporaries bitwise
// when they are created in a full-expression that contains co_await.
template <class F>
requires std::invocable<F&> || std::invocable<F&, std::stop_token>
    asio::awaitable<detail::WorkResult<F>> blocking(F work) {
  using R = detail::WorkResult<F>;
  // Shared with the pool: abandoned work runs on after its awaiter is gone.
  struct State {
    F work;
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
  };
  auto state = std::make_shared<State>(State{std::move(work), std::nullopt});
  // Named, not a temporary of the co_await expression, which g++ 12 would copy bitwise.
  std::function<void(std::stop_token)> run = [state](std::stop_token stop) {
    if constexpr (std::is_void_v<R>) {
      detail::invoke_work(state->work, std::move(stop));
      state->value.emplace(true);
    } else {
      state->value.emplace(detail::invoke_work(state->work, std::move(stop)));
    }
  };
  co_await detail::run_blocking(std::move(run));
  if constexpr (!std::is_void_v<R>) co_return std::move(*state->value);
}

// The operation's value, or nothing when the limit passes first; the operation is then cancelled
// and whatever it had opened is closed as it unwinds. An exception that escapes the operation
// before the limit passes is rethrown at once.
template <class T>
requires(!std::is_void_v<T>) asio::awaitable<std::optional<T>> with_timeout(
    std::chrono::steady_clock::duration limit, asio::awaitable<T> operation) {
  std::optional<T> result;
  co_await detail::race_limit(limit, detail::store_into(&result, std::move(operation)));
  co_return result;
}

// Awaits the operation, or cancels it when the limit passes first; an exception that escapes the
// operation before then is rethrown at once.
inline asio::awaitable<void> with_timeout(std::chrono::steady_clock::duration limit,
                                          asio::awaitable<void> operation) {
  return detail::race_limit(limit, std::move(operation));
}

// The operation's value, or nothing when `limit` completes first; the operation is then cancelled
// as with_timeout cancels it. The limit is whatever tells that the time is up, such as a timer on
// another clock; one that ends by an exception does not end the operation.
template <class T>
requires(!std::is_void_v<T>) asio::awaitable<std::optional<T>> with_limit(
    asio::awaitable<void> limit, asio::awaitable<T> operation) {
  std::optional<T> result;
  co_await detail::race_limit(std::move(limit), detail::store_into(&result, std::move(operation)));
  co_return result;
}

// Awaits the operation, or cancels it when `limit` completes first.
inline asio::awaitable<void> with_limit(asio::awaitable<void> limit,
                                        asio::awaitable<void> operation) {
  return detail::race_limit(std::move(limit), std::move(operation));
}

class Runtime {
 public:
  // Fails only when the operating system refuses the event queue.
  static std::expected<Runtime, os::IoError> create();

  Runtime(Runtime&&) noexcept;
  Runtime& operator=(Runtime&&) noexcept;
  ~Runtime();

  asio::io_context& context() { return *context_; }

  // Drives the operation to completion on the calling thread and gives its value; an exception
  // that escapes the operation is rethrown here.
  template <class T>
  T block_on(asio::awaitable<T> operation) {
    std::optional<T> result;
    block_on(detail::store_into(&result, std::move(operation)));
    return std::move(*result);
  }

  void block_on(asio::awaitable<void> operation);

  // Stops the runtime, after which it runs nothing more, and tells whether blocking work was still
  // running: work that nobody awaits any more, such as a host look-up abandoned at a time limit,
  // which only the resolver can end. Such work is not waited for, here or when the runtime is
  // dropped; it runs on until it ends or the process does.
  [[nodiscard]] bool shut_down();

 private:
  explicit Runtime(std::unique_ptr<asio::io_context> context);

  std::unique_ptr<asio::io_context> context_;
};

}  // namespace support::runtime
