#include "identity_command.hpp"

#include <utility>

#include "output.hpp"
#include "support/uuid.hpp"
#include "velkor_i18n/lib.hpp"
#include "velkor_provisioning/lib.hpp"

namespace marlisk {

namespace {

using velkor_provisioning::Pending;

// The probe id of the configuration at `config_path`, or at the well-known place.
Pending<support::Uuid> configured_probe_id(
    const velkor_provisioning::Provisioning& platform,
    const std::optional<std::filesystem::path>& config_path) {
  auto path = velkor_provisioning::given_or_well_known(config_path,
                                                       platform.well_known_paths().config_path);
  if (!path) co_return std::unexpected(std::move(path.error()));
  auto config = co_await platform.load_config(std::move(*path));
  if (!config) co_return std::unexpected(std::move(config.error()));
  co_return config->id;
}

}  // namespace

asio::awaitable<std::expected<void, support::error::Chain>> identity(
    const velkor_provisioning::Provisioning& platform, IdentityCommand command,
    const std::optional<std::filesystem::path>& config_path,
    const std::optional<std::filesystem::path>& secret_path) {
  // Replacing the key waits for any run that writes this configuration or its key, so that the
  // token printed at the end is the one of the files.
  std::optional<velkor_provisioning::ConfigLock> lock;
  if (command == IdentityCommand::RotateKey) lock = co_await platform.lock_config(config_path);

  auto probe_id = co_await configured_probe_id(platform, config_path);
  if (!probe_id) co_return std::unexpected(support::error::Chain(std::move(probe_id.error())));

  switch (command) {
    case IdentityCommand::Show: {
      auto loaded = co_await platform.load_identity(secret_path, *probe_id);
      if (!loaded) co_return std::unexpected(support::error::Chain(std::move(loaded.error())));
      co_return print("access token", loaded->access_token + "\n");
    }
    case IdentityCommand::RotateKey: {
      auto generated = co_await platform.generate_identity(secret_path, *probe_id);
      if (!generated)
        co_return std::unexpected(support::error::Chain(std::move(generated.error())));
      co_return print("access token",
                      generated->access_token_message + "\n" +
                          velkor_i18n::translate(velkor_i18n::key::CliMessage::NewTokenNeeded) +
                          "\n");
    }
  }
  std::unreachable();
}

}  // namespace marlisk
