#include "support/runtime.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace support::runtime {

namespace {

// The pool of blocking threads belongs to the io_context, so any coroutine on it can reach it.
// Only the io_context's thread hands work over, and each task has a thread at once: an idle one
// or one started for it. Work that blocks for long, such as a host look-up abandoned at a time
// limit that only the resolver can end, keeps its thread; a cap on threads would make later work
// wait behind it, so there is none. The threads are as many as the most tasks ever running at
// once: the work then awaited and the abandoned work still running, each abandonment a time limit
// that passed or a cancellation. When the pool closes, abandoned work is not waited for: its
// thread runs on, detached, until the work ends or the process does.
class BlockingPool : public asio::execution_context::service {
 public:
  using key_type = BlockingPool;
  static inline asio::execution_context::id id;

  struct Task {
    std::function<void()> work;  // on a pool thread
    // Then, unless the pool closed meanwhile: hands the outcome back to the io_context, which is
    // still there while the pool is open.
    std::function<void()> deliver;
  };

  explicit BlockingPool(asio::execution_context& context)
      : asio::execution_context::service(context), shared_(std::make_shared<Shared>()) {}
  ~BlockingPool() override { close(); }

  // Makes sure a thread is free for the next task: one more is started when none is idle.
  // Threads are started one by one, so that a refusal leaves none half made. A refusal fails the
  // task, by NoWorkerThread, also when other threads exist: their work may have been abandoned and
  // never end, and a task queued behind it would wait with it.
  void make_room() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->idle > shared_->queue.size()) return;
    try {
      threads_.emplace_back([shared = shared_] { serve(*shared); });
      ++shared_->idle;  // on the new thread's behalf, before it runs
    } catch (const std::system_error& e) {
      throw NoWorkerThread(os::IoError::from_errno(e.code().value()));
    }
  }

  void submit(Task task) {
    std::lock_guard lock(shared_->mutex);
    shared_->queue.push_back(std::move(task));
    shared_->ready.notify_one();
  }

  // Ends the pool: work not begun is dropped, idle threads end, and no outcome is delivered any
  // more. Whether work was still running, which is then left to finish unobserved.
  bool close() {
    std::deque<Task> dropped;
    bool running = false;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->closed = true;
      dropped.swap(shared_->queue);
      running = shared_->busy > 0;
    }
    shared_->ready.notify_all();
    for (auto& thread : threads_) {
      if (running) {
        thread.detach();
      } else {
        thread.join();
      }
    }
    threads_.clear();
    return running;
  }

 private:
  void shutdown() override { close(); }

  // What the threads share with the pool; a thread left running keeps it alive.
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Task> queue;
    std::size_t idle = 0;  // threads waiting for a task, or started and about to
    std::size_t busy = 0;
    bool closed = false;
  };

  static void serve(Shared& shared) {
    std::unique_lock lock(shared.mutex);
    while (true) {
      shared.ready.wait(lock, [&shared] { return shared.closed || !shared.queue.empty(); });
      if (shared.closed) return;
      Task task = std::move(shared.queue.front());
      shared.queue.pop_front();
      --shared.idle;
      ++shared.busy;
      lock.unlock();
      task.work();
      lock.lock();
      --shared.busy;
      // Idle before the outcome is delivered, so that the work that follows it finds this thread.
      ++shared.idle;
      if (!shared.closed) task.deliver();
      // What the task holds goes with the lock released.
      lock.unlock();
      task = Task{};
      lock.lock();
    }
  }

  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
};

// One hand-over to the pool. Completion and cancellation both run on the io_context's thread,
// and whichever comes first completes the awaiting handler.
template <class Handler>
class BlockingOperation : public std::enable_shared_from_this<BlockingOperation<Handler>> {
 public:
  explicit BlockingOperation(Handler handler) : handler_(std::move(handler)) {}

  void start(asio::io_context::executor_type io, BlockingPool& pool,
             std::function<void(std::stop_token)> work) {
    auto slot = asio::get_associated_cancellation_slot(*handler_);
    if (slot.is_connected()) {
      slot.assign([self = this->shared_from_this()](asio::cancellation_type) {
        self->stop_.request_stop();
        self->complete(asio::error::operation_aborted);
      });
    }
    auto self = this->shared_from_this();
    pool.submit({[self, work = std::move(work)] {
                   try {
                     work(self->stop_.get_token());
                   } catch (...) {
                     self->fault_ = std::current_exception();
                   }
                 },
                 [self, io] { asio::post(io, [self] { self->complete({}); }); }});
  }

 private:
  void complete(std::error_code error) {
    if (!handler_) return;
    auto handler = std::move(*handler_);
    handler_.reset();
    asio::get_associated_cancellation_slot(handler).clear();
    auto executor = asio::get_associated_executor(handler);
    asio::post(executor, [handler = std::move(handler), error, fault = fault_]() mutable {
      std::move(handler)(error, fault);
    });
  }

  std::optional<Handler> handler_;
  std::stop_source stop_;
  std::exception_ptr fault_;  // set by the work's thread before its outcome is delivered
};

}  // namespace

NoWorkerThread::NoWorkerThread(os::IoError error)
    : std::runtime_error(error.message()), error_(std::move(error)) {}

namespace detail {

asio::awaitable<void> run_blocking(std::function<void(std::stop_token)> work) {
  auto executor = co_await asio::this_coro::executor;
  auto& io = static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));
  auto& pool = asio::use_service<BlockingPool>(io);
  pool.make_room();

  const std::exception_ptr fault =
      co_await asio::async_initiate<decltype(asio::use_awaitable),
                                    void(std::error_code, std::exception_ptr)>(
          [&io, &pool](auto handler, std::function<void(std::stop_token)> inner) {
            using Operation = BlockingOperation<decltype(handler)>;
            std::make_shared<Operation>(std::move(handler))
                ->start(io.get_executor(), pool, std::move(inner));
          },
          asio::use_awaitable, std::move(work));
  if (fault) std::rethrow_exception(fault);
}

asio::awaitable<void> race_limit(asio::awaitable<void> limit, asio::awaitable<void> operation) {
  auto executor = co_await asio::this_coro::executor;
  // Whichever ends first ends the race, an operation that fails included: Asio's `||` waits for
  // one to succeed, which would hold the operation's fault until the limit and then drop it.
  auto race = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, std::move(operation), asio::experimental::deferred),
      asio::co_spawn(executor, std::move(limit), asio::experimental::deferred));
  auto [order, fault, limit_fault] =
      co_await race.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) {
    if (fault) std::rethrow_exception(fault);
  } else if (limit_fault) {
    // The limit was cancelled, not run out: the race itself was cancelled, which is no time-out.
    std::rethrow_exception(limit_fault);
  }
}

namespace {

asio::awaitable<void> after(std::chrono::steady_clock::duration limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

asio::awaitable<void> race_limit(std::chrono::steady_clock::duration limit,
                                 asio::awaitable<void> operation) {
  auto timer = after(limit);
  co_await race_limit(std::move(timer), std::move(operation));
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

bool Runtime::shut_down() {
  if (!context_) return false;
  const bool running = asio::has_service<BlockingPool>(*context_) &&
                       asio::use_service<BlockingPool>(*context_).close();
  context_.reset();
  return running;
}

void Runtime::block_on(asio::awaitable<void> operation) {
  std::exception_ptr fault;
  asio::co_spawn(*context_, std::move(operation), [&fault](std::exception_ptr e) { fault = e; });
  context_->restart();
  context_->run();
  if (fault) std::rethrow_exception(fault);
}

}  // namespace support::runtime
