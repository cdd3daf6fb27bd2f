/*
 * Names the artifacts that maintenance handles, maps each one to its well-known path, and orders a
 * list of resolved artifacts before they are cleared.
 */
#include "velkor_provisioning/maintenance.hpp"

#include <algorithm>

namespace velkor_provisioning::maintenance {

std::string_view to_string(Artifact artifact) {
  switch (artifact) {
    case Artifact::IdentityKey:
      return "Probe identity key";
    case Artifact::Config:
      return "Configuration file";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

std::string ResolveError::message() const {
  return fmt::format("this platform has no well-known location for the {}", artifact_);
}

std::expected<ResolvedArtifact, ResolveError> resolve(Artifact artifact,
                                                      const WellKnownPaths& locations) {
  const auto& path =
      artifact == Artifact::IdentityKey ? locations.secret_path : locations.config_path;
  // When the platform has no path for the artifact, the error carries the artifact, so its message
  // can name it.
  if (!path) return std::unexpected(ResolveError(artifact));
  return ResolvedArtifact{*path, artifact};
}

void in_clear_order(std::vector<ResolvedArtifact>& artifacts) {
  // Sorts by the artifact's enum value. The stable sort keeps entries with the same artifact in
  // the order they were given.
  std::ranges::stable_sort(artifacts, {}, &ResolvedArtifact::artifact);
}

}  // namespace velkor_provisioning::maintenance
