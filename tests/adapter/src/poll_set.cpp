/*
 * Builds one round of the event loop. watch appends a descriptor and returns its slot. wake_by
 * keeps the earliest deadline it is given. wait turns the time left into a ppoll timeout, or none
 * at all when no deadline was set.
 */
#include "poll_set.hpp"

#include <cerrno>
#include <ctime>

namespace adapter {

std::size_t PollSet::watch(int fd, short events) {
  fds_.push_back(pollfd{fd, events, 0});
  return fds_.size() - 1;
}

void PollSet::wake_by(Clock::time_point deadline) {
  // Callers may report deadlines in any order. Only the earliest one is kept.
  if (deadline < deadline_) deadline_ = deadline;
}

bool PollSet::wait() {
  timespec timeout{};
  timespec* limit = nullptr;
  if (deadline_ != Clock::time_point::max()) {
    // Nanosecond precision: rounding a QUIC timer down to milliseconds would spin.
    const auto left =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline_ - Clock::now());
    // A deadline already past gives a zero timeout, so ppoll only checks readiness and returns at
    // once.
    const auto ns = left.count() > 0 ? left.count() : 0;
    timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    limit = &timeout;
  }
  const int result = ::ppoll(fds_.data(), fds_.size(), limit, nullptr);
  // An interrupted wait counts as success. revents was zeroed in watch, so no slot then looks
  // ready.
  return result >= 0 || errno == EINTR;
}

}  // namespace adapter
