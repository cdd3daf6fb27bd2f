#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <optional>

#include "cli.hpp"
#include "forward.hpp"
#include "support/error.hpp"

// `provision`: one provisioning step described wholly by the command line.
namespace marlisk {

// Builds the request from the options and the two global paths, runs one provisioning step and
// prints, at a terminal, where the configuration and the key are and the access-token text;
// otherwise the bare token alone, for scripts. A warning follows on standard error with the
// server-name hint.
asio::awaitable<std::expected<void, support::error::Chain>> provision(
    const velkor_provisioning::Provisioning& platform, ProvisionArgs args,
    const std::optional<std::filesystem::path>& config_path,
    const std::optional<std::filesystem::path>& secret_path);

}  // namespace marlisk
