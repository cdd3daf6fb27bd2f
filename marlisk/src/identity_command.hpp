#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <optional>

#include "cli.hpp"
#include "output.hpp"
#include "support/error.hpp"
#include "support/uuid.hpp"
#include "velkor_i18n/lib.hpp"
#include "velkor_provisioning/lib.hpp"

// `identity show` and `identity rotate-key`.
namespace marlisk {

// The probe id of the configuration at `config_path`, or at the well-known place.
template <class P>
velkor_provisioning::Pending<support::Uuid> configured_probe_id(
    const P& platform, const std::optional<std::filesystem::path>& config_path) {
  using velkor_provisioning::ProvisioningError;
  auto path = config_path ? config_path : platform.well_known_paths().config_path;
  if (!path) co_return std::unexpected(ProvisioningError::NoWellKnownPath{});
  auto config = co_await platform.load_config(std::move(*path));
  if (!config) co_return std::unexpected(std::move(config.error()));
  co_return config->id;
}

// Prints the access token of the existing key, or replaces the key and prints the new token with
// what it means for Quarn. The configuration is only read.
template <class P>
asio::awaitable<std::expected<void, support::error::Chain>> identity(
    const P& platform, IdentityCommand command,
    const std::optional<std::filesystem::path>& config_path,
    const std::optional<std::filesystem::path>& secret_path) {
  auto probe_id = co_await configured_probe_id(platform, config_path);
  if (!probe_id) co_return std::unexpected(support::error::Chain(std::move(probe_id.error())));

  if (std::holds_alternative<IdentityCommand::Show>(command.kind())) {
    auto loaded = co_await platform.load_identity(secret_path, *probe_id);
    if (!loaded) co_return std::unexpected(support::error::Chain(std::move(loaded.error())));
    co_return print("access token", loaded->access_token + "\n");
  }
  auto generated = co_await platform.generate_identity(secret_path, *probe_id);
  if (!generated) co_return std::unexpected(support::error::Chain(std::move(generated.error())));
  co_return print("access token",
                  generated->access_token_message + "\n" +
                      velkor_i18n::translate(velkor_i18n::key::CliMessage::NewTokenNeeded) + "\n");
}

}  // namespace marlisk
