#pragma once

#include <memory>

namespace velkor_provisioning {

// One run at a time per configuration: while a run holds the lock of a configuration, every other
// run that would write or delete that configuration or its identity key waits. Without it, two runs
// at once could each print a token while the files hold the configuration of one and the key of
// the other. Empty when no lock could be had; the lock is let go when the value goes.
class ConfigLock {
 public:
  // What the platform holds; defined beside its implementation.
  struct Held;

  ConfigLock();
  explicit ConfigLock(std::unique_ptr<Held> held);
  ConfigLock(ConfigLock&& other) noexcept;
  ConfigLock& operator=(ConfigLock&& other) noexcept;
  ~ConfigLock();

  bool held() const { return held_ != nullptr; }

 private:
  std::unique_ptr<Held> held_;
};

}  // namespace velkor_provisioning
