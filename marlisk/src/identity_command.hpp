#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <optional>

#include "cli.hpp"
#include "forward.hpp"
#include "support/error.hpp"

// `identity show` and `identity rotate-key`.
namespace marlisk {

// Prints the access token of the existing key, or replaces the key and prints the new token with
// what it means for Quarn. The probe id comes from the configuration, which is only read.
asio::awaitable<std::expected<void, support::error::Chain>> identity(
    const velkor_provisioning::Provisioning& platform, IdentityCommand command,
    const std::optional<std::filesystem::path>& config_path,
    const std::optional<std::filesystem::path>& secret_path);

}  // namespace marlisk
