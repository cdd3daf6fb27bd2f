#pragma once

#include <stdexcept>
#include <utility>

#include "support/runtime.hpp"

namespace test_support {

// Drives the operation to its end on a runtime of its own.
template <class T>
T run(asio::awaitable<T> operation) {
  auto runtime = support::runtime::Runtime::create();
  if (!runtime) throw std::runtime_error(runtime.error().message());
  return runtime->block_on(std::move(operation));
}

}  // namespace test_support
