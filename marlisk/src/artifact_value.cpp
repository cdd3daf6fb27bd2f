/*
 * Maps between the artifacts of clear and their command-line names by a linear search of
 * kArtifactValues, where the first match wins. A lookup with no match gives "?" or nothing.
 */
#include "artifact_value.hpp"

namespace marlisk {

std::string_view artifact_value_name(velkor_provisioning::maintenance::Artifact artifact) {
  for (const auto& value : kArtifactValues) {
    if (value.artifact == artifact) return value.name;
  }
  return "?";
}

std::optional<velkor_provisioning::maintenance::Artifact> artifact_of_value(std::string_view name) {
  for (const auto& value : kArtifactValues) {
    if (value.name == name) return value.artifact;
  }
  return std::nullopt;
}

}  // namespace marlisk
