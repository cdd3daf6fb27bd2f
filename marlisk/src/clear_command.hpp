#pragma once

#include <fmt/format.h>
#include <unistd.h>

#include <asio/awaitable.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "artifact_value.hpp"
#include "output.hpp"
#include "paths.hpp"
#include "velkor_provisioning/lib.hpp"
#include "velkor_provisioning/maintenance.hpp"

// `clear`: removes one file that provisioning created. It prints its own errors and chooses its
// own exit status.
namespace marlisk {

// What can be cleared and what that costs, on standard output; the status 2.
int print_clear_usage();

// Each outcome on standard output, or on standard error when it failed; the status 1 when any
// failed, else 0.
int report_clear(const std::vector<velkor_provisioning::maintenance::ClearOutcome>& outcomes);

template <class P>
asio::awaitable<int> run_clear(const P& platform, const Paths& paths,
                               std::optional<velkor_provisioning::maintenance::Artifact> artifact) {
  namespace maintenance = velkor_provisioning::maintenance;
  if (!artifact) co_return print_clear_usage();

  auto locations = platform.well_known_paths();
  if (paths.config_path) locations.config_path = paths.config_path;
  if (paths.secret_path) locations.secret_path = paths.secret_path;
  auto resolved = maintenance::resolve(*artifact, locations);
  if (!resolved) {
    (void)write_all(STDERR_FILENO, fmt::format("Error: {}\n", resolved.error().message()));
    co_return 1;
  }
  std::vector<maintenance::ResolvedArtifact> artifacts;
  artifacts.push_back(std::move(*resolved));
  const auto outcomes = co_await platform.clear_artifacts(std::move(artifacts));
  co_return report_clear(outcomes);
}

}  // namespace marlisk
