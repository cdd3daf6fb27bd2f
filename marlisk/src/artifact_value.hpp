#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "velkor_provisioning/maintenance.hpp"

// How the artifacts of `clear` are written on the command line.
namespace marlisk {

struct ArtifactValue {
  velkor_provisioning::maintenance::Artifact artifact;
  std::string_view name;
  std::string_view help;
};

// In the order the parser lists them.
inline constexpr std::array<ArtifactValue, 2> kArtifactValues{{
    {velkor_provisioning::maintenance::Artifact::IdentityKey, "identity-key",
     "The Ed25519 signing key that identifies this probe to the adapter"},
    {velkor_provisioning::maintenance::Artifact::Config, "config",
     "The probe's configuration file"},
}};

// The artifact's command-line value; "?" for an artifact that has none.
std::string_view artifact_value_name(velkor_provisioning::maintenance::Artifact artifact);

// The artifact that a command-line value names.
std::optional<velkor_provisioning::maintenance::Artifact> artifact_of_value(std::string_view name);

}  // namespace marlisk
