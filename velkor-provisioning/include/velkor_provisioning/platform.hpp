#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <vector>

#include "support/uuid.hpp"
#include "velkor_config/file.hpp"
#include "velkor_provisioning/check.hpp"
#include "velkor_provisioning/lib.hpp"
#include "velkor_provisioning/maintenance.hpp"

// The Linux implementation of the provisioning interfaces.
namespace velkor_provisioning::platform {

// Stateless: one value serves a whole run. Each operation is defined, with its helpers, in the
// file under src/platform/ that its comment names.
class Platform : public Provisioning, public maintenance::Maintenance {
 public:
  // config.cpp
  Pending<velkor_config::ConfigFile> load_config(std::filesystem::path path) const override;
  Pending<std::filesystem::path> save_config(
      const velkor_config::ConfigFile& config) const override;
  Pending<std::filesystem::path> save_config_to_path(const velkor_config::ConfigFile& config,
                                                     std::filesystem::path path) const override;
  WellKnownPaths well_known_paths() const override;

  // fetch_ca/fetch_ca.cpp, with the roads and the inspection beside it
  Pending<FetchedCa> fetch_ca(const ConnectionTarget& target) const override;
  // test_connection.cpp
  Pending<void> test_connection(const ConnectionTarget& target) const override;

  // identity_key.cpp
  Pending<Identity> load_identity(std::optional<std::filesystem::path> key_path,
                                  support::Uuid probe_id) const override;
  Pending<Identity> generate_identity(std::optional<std::filesystem::path> key_path,
                                      support::Uuid probe_id) const override;

  // provision.cpp: the configuration's lock, then the step of velkor_provisioning::provision.
  Pending<Provisioned> provision(ProvisionRequest request) const override;
  // config_lock.cpp
  asio::awaitable<ConfigLock> lock_config(
      std::optional<std::filesystem::path> config_path) const override;

  // legacy.cpp
  Pending<support::Uuid> legacy_probe_id(std::filesystem::path path) const override;
  std::optional<std::filesystem::path> find_legacy_config() const override;

  // check.cpp
  asio::awaitable<std::vector<check::CheckProblem>> check(
      std::optional<std::filesystem::path> config_path,
      std::optional<std::filesystem::path> secret_path) const override;

  // clear.cpp: removes each artifact's file, one after the other, identity key first.
  asio::awaitable<std::vector<maintenance::ClearOutcome>> clear_artifacts(
      std::vector<maintenance::ResolvedArtifact> artifacts) const override;
};

}  // namespace velkor_provisioning::platform
