#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace velkor_config::transport::auth {

// The time limit of one step of the probe's authentication, 1 to 10 whole seconds.
class AuthStepSeconds {
 public:
  static constexpr std::uint8_t kDefault = 5;
  static constexpr std::uint8_t kMin = 1;
  static constexpr std::uint8_t kMax = 10;

  // Refuses a number outside 1 to 10 with "{} is not between {} and {} seconds".
  static std::expected<AuthStepSeconds, std::string> from_seconds(std::uint64_t seconds);

  std::uint8_t seconds() const { return seconds_; }
  friend bool operator==(const AuthStepSeconds&, const AuthStepSeconds&) = default;

 private:
  explicit AuthStepSeconds(std::uint8_t seconds) : seconds_(seconds) {}
  std::uint8_t seconds_;
};

}  // namespace velkor_config::transport::auth
