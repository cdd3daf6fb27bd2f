/*
 * Implements the clear command, which reports its result as a plain exit status rather than an
 * error chain. With no artifact it lists what can be cleared and returns 2. Otherwise it resolves
 * the artifact's path, takes the configuration lock, clears the artifact and reports each outcome.
 * printed is the shared helper that routes a refused standard-output line to standard error.
 * report_clear turns any failed clear or refused line into status 1.
 */
#include "clear_command.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "artifact_value.hpp"
#include "output.hpp"
#include "support/overloaded.hpp"
#include "support/text.hpp"
#include "velkor_provisioning/lib.hpp"
#include "velkor_provisioning/maintenance.hpp"

namespace marlisk {

namespace {

using velkor_provisioning::maintenance::Artifact;
using velkor_provisioning::maintenance::ClearOutcome;
using velkor_provisioning::maintenance::ClearStatus;
using velkor_provisioning::maintenance::ResolvedArtifact;

// Gives the cost shown beside each artifact in the usage list. The final return is reached only
// for a value outside both cases.
std::string_view consequence(Artifact artifact) {
  switch (artifact) {
    case Artifact::IdentityKey:
      return "The probe must be enrolled in Quarn again - the current access key stops working.";
    case Artifact::Config:
      return "All settings return to their defaults, including the probe id and name.";
  }
  return "";
}

// A line that standard output refused is reported on standard error, and the command fails.
bool printed(std::string_view what, std::string_view line) {
  auto written = print(what, line);
  if (written) return true;
  (void)write_all(STDERR_FILENO, fmt::format("Error: {}\n", written.error().display()));
  return false;
}

// What can be cleared and what that costs, on standard output; the status 2.
int print_clear_usage() {
  std::string text = "Specify what to clear:\n\n";
  for (const auto& value : kArtifactValues) {
    // The name is padded to 13 columns so the descriptions line up; "identity-key" has 12
    // characters.
    text += fmt::format("  {:<13} {} - {}\n", artifact_value_name(value.artifact), value.artifact,
                        consequence(value.artifact));
  }
  text += "\nFor example: marlisk clear identity-key\n";
  // Returns 2 as a usage result even when the list was shown, and 1 when standard output refused
  // it.
  return printed("list of artifacts", text) ? 2 : 1;
}

// Each outcome on standard output, or on standard error when it failed; the status 1 when any
// failed, else 0.
int report_clear(const std::vector<ClearOutcome>& outcomes) {
  // The loop keeps going after a failure so that every outcome is reported. The status only ever
  // moves from 0 to 1.
  int status = 0;
  for (const auto& outcome : outcomes) {
    const std::string path = support::text::display(outcome.path);
    const bool reported = std::visit(
        support::Overloaded{
            [&](const ClearStatus::Cleared&) {
              return printed("outcome", fmt::format("Cleared {} ({})\n", outcome.artifact, path));
            },
            [&](const ClearStatus::AlreadyAbsent&) {
              // An artifact that was already absent counts as success, not as a failure.
              return printed("outcome",
                             fmt::format("{} was already absent ({})\n", outcome.artifact, path));
            },
            [&](const ClearStatus::Failed& failed) {
              (void)write_all(STDERR_FILENO, fmt::format("Error: could not clear {}: {}\n",
                                                         outcome.artifact, failed.message));
              // Returns false so that the failure sets status 1, even though the message itself
              // was written.
              return false;
            },
        },
        outcome.status.kind());
    if (!reported) status = 1;
  }
  return status;
}

}  // namespace

asio::awaitable<int> run_clear(const velkor_provisioning::Provisioning& platform,
                               const velkor_provisioning::maintenance::Maintenance& maintenance,
                               const Paths& paths, std::optional<Artifact> artifact) {
  if (!artifact) co_return print_clear_usage();

  // Resolves where the artifact lives from the given paths and the platform's well-known paths. An
  // error here ends the command with 1 before any lock is taken.
  auto resolved = velkor_provisioning::maintenance::resolve(
      *artifact, locations(paths, platform.well_known_paths()));
  if (!resolved) {
    (void)write_all(STDERR_FILENO, fmt::format("Error: {}\n", resolved.error().message()));
    co_return 1;
  }
  std::vector<ResolvedArtifact> artifacts;
  // clear_artifacts takes a list, and this command always passes exactly one artifact.
  artifacts.push_back(std::move(*resolved));
  // Not while another run writes the configuration or the key.
  const velkor_provisioning::ConfigLock lock = co_await platform.lock_config(paths.config_path);
  // The lock is a local that lives until co_return, so both the clearing and the report happen
  // while it is held.
  const auto outcomes = co_await maintenance.clear_artifacts(std::move(artifacts));
  co_return report_clear(outcomes);
}

}  // namespace marlisk
