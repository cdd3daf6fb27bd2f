#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <optional>

#include "forward.hpp"
#include "support/error.hpp"

// `check`: the offline check's findings, warnings apart from problems.
namespace marlisk {

// Writes the warnings to standard error, then the problems or the pass line to standard output;
// fails when there is a problem, with their number.
asio::awaitable<std::expected<void, support::error::Chain>> check(
    const velkor_provisioning::Provisioning& platform,
    const std::optional<std::filesystem::path>& config_path,
    const std::optional<std::filesystem::path>& secret_path);

}  // namespace marlisk
