#pragma once

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/runtime.hpp"
#include "support/uuid.hpp"
#include "velkor_config/file.hpp"
#include "velkor_provisioning/error.hpp"
#include "velkor_provisioning/lib.hpp"
#include "velkor_provisioning/maintenance.hpp"
#include "velkor_provisioning/platform/files.hpp"

// The Linux implementation of the provisioning interfaces and the rules its operations share.
namespace velkor_provisioning::platform {

// Blocking work runs on the runtime's pool of blocking threads and is awaited; an exception that
// escapes the work is rethrown in the awaiting coroutine. Name the work before the co_await: GCC 12
// destroys a lambda or other aggregate temporary of a co_await expression twice.
using support::runtime::blocking;

// How long a network step may take before the adapter counts as unreachable.
inline constexpr std::chrono::seconds kNetworkTimeLimit{15};

// The operation's result, or AdapterUnreachable at `endpoint` once `limit` has passed; the
// operation is then cancelled, which closes whatever it had opened.
template <class T>
Pending<T> with_timeout(std::string label, std::string endpoint, Pending<T> operation,
                        std::chrono::seconds limit = kNetworkTimeLimit) {
  auto finished = co_await support::runtime::with_timeout(limit, std::move(operation));
  if (finished) co_return std::move(*finished);
  co_return std::unexpected(ProvisioningError::AdapterUnreachable{
      std::move(endpoint),
      fmt::format("{} timed out after {}s - no response from this address", label, limit.count())});
}

// Logs a failed write at debug level and gives its text for the caller's error.
std::string write_error(const std::filesystem::path& path, const files::Error& error);

// ServerNameMismatch when the fetched leaf certificate is not valid for the target's verified
// name, listing the names it carries.
std::optional<ProvisioningError> name_mismatch(const ConnectionTarget& target, FetchedCa fetched);

// The Linux implementation of both interfaces. Stateless: one value serves a whole run.
class Platform : public Provisioning, public maintenance::Maintenance {
 public:
  Pending<velkor_config::ConfigFile> load_config(std::filesystem::path path) const override;
  Pending<std::filesystem::path> save_config(
      const velkor_config::ConfigFile& config) const override;
  Pending<std::filesystem::path> save_config_to_path(const velkor_config::ConfigFile& config,
                                                     std::filesystem::path path) const override;
  Pending<FetchedCa> fetch_ca(const ConnectionTarget& target) const override;
  Pending<void> test_connection(const ConnectionTarget& target) const override;
  Pending<Identity> load_identity(std::optional<std::filesystem::path> key_path,
                                  support::Uuid probe_id) const override;
  Pending<Identity> generate_identity(std::optional<std::filesystem::path> key_path,
                                      support::Uuid probe_id) const override;
  // One run at a time per configuration directory, then the step of velkor_provisioning::provision.
  Pending<Provisioned> provision(ProvisionRequest request) const override;
  Pending<support::Uuid> legacy_probe_id(std::filesystem::path path) const override;
  asio::awaitable<std::vector<check::CheckProblem>> check(
      std::optional<std::filesystem::path> config_path,
      std::optional<std::filesystem::path> secret_path) const override;
  WellKnownPaths well_known_paths() const override;
  std::optional<std::filesystem::path> find_legacy_config() const override;

  // Removes each artifact's file, one after the other, identity key first.
  asio::awaitable<std::vector<maintenance::ClearOutcome>> clear_artifacts(
      std::vector<maintenance::ResolvedArtifact> artifacts) const override;
};

}  // namespace velkor_provisioning::platform
