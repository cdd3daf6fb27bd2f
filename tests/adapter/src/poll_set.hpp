#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <vector>

// One round of the adapter's single-threaded event loop: the descriptors to watch and the
// earliest moment at which some timer needs attention.
namespace adapter {

using Clock = std::chrono::steady_clock;

// Nanoseconds on the monotonic clock, the time base ngtcp2 is given.
inline std::uint64_t nanoseconds(Clock::time_point t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

inline Clock::time_point from_nanoseconds(std::uint64_t ns) {
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

class PollSet {
 public:
  // Returns the slot to ask `ready` about after `wait`.
  std::size_t watch(int fd, short events);
  short ready(std::size_t slot) const { return fds_[slot].revents; }
  void wake_by(Clock::time_point deadline);

  // Waits until a descriptor is ready or the earliest deadline has come. Returns false on a
  // failure of ppoll other than an interruption.
  bool wait();

 private:
  std::vector<pollfd> fds_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

}  // namespace adapter
