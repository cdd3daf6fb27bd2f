/*
 * AuthStepSeconds::from_seconds accepts only seconds from kMin to kMax, inclusive, and otherwise
 * returns a message naming the value and both bounds.
 */
#include "velkor_config/transport/auth.hpp"

#include <fmt/format.h>

namespace velkor_config::transport::auth {

std::expected<AuthStepSeconds, std::string> AuthStepSeconds::from_seconds(std::uint64_t seconds) {
  if (seconds < kMin || seconds > kMax) {
    return std::unexpected(fmt::format("{} is not between {} and {} seconds", seconds, kMin, kMax));
  }
  return AuthStepSeconds(static_cast<std::uint8_t>(seconds));
}

}  // namespace velkor_config::transport::auth
