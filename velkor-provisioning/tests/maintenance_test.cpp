/*
 * Tests the maintenance artifacts: their display names under fmt, including width and alignment,
 * resolve taking each artifact's own field of WellKnownPaths or failing with an error that names
 * the artifact, and in_clear_order putting identity keys ahead of configuration files.
 */
#include "velkor_provisioning/maintenance.hpp"

#include <gtest/gtest.h>

namespace velkor_provisioning::maintenance {
namespace {

TEST(Artifact, DisplayTextsPadLikeAnyText) {
  EXPECT_EQ(fmt::format("{}", Artifact::IdentityKey), "Probe identity key");
  // Width and alignment apply to the display name as they would to any string: 18 characters
  // padded to 20.
  EXPECT_EQ(fmt::format("[{:<20}]", Artifact::Config), "[Configuration file  ]");
}

TEST(Resolve, TakesEachArtifactsOwnLocation) {
  const WellKnownPaths both{"/keys/probe.key", "/etc/probe.toml", std::nullopt};
  EXPECT_EQ(resolve(Artifact::IdentityKey, both),
            (ResolvedArtifact{"/keys/probe.key", Artifact::IdentityKey}));
  EXPECT_EQ(resolve(Artifact::Config, both),
            (ResolvedArtifact{"/etc/probe.toml", Artifact::Config}));

  // Only the key's location is missing, so only the key fails to resolve and the configuration
  // still does.
  const WellKnownPaths no_key{std::nullopt, "/etc/probe.toml", std::nullopt};
  const auto key = resolve(Artifact::IdentityKey, no_key);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().artifact(), Artifact::IdentityKey);
  EXPECT_EQ(key.error().message(),
            "this platform has no well-known location for the Probe identity key");
  EXPECT_TRUE(resolve(Artifact::Config, no_key).has_value());
  // A default WellKnownPaths has no location for either artifact.
  EXPECT_EQ(resolve(Artifact::Config, WellKnownPaths{}).error().message(),
            "this platform has no well-known location for the Configuration file");
}

TEST(InClearOrder, KeysFirstAndOtherwiseAsGiven) {
  // The sort is stable: b stays before d and a before c, as given.
  std::vector<ResolvedArtifact> artifacts{{"a", Artifact::Config},
                                          {"b", Artifact::IdentityKey},
                                          {"c", Artifact::Config},
                                          {"d", Artifact::IdentityKey}};
  in_clear_order(artifacts);
  EXPECT_EQ(artifacts, (std::vector<ResolvedArtifact>{{"b", Artifact::IdentityKey},
                                                      {"d", Artifact::IdentityKey},
                                                      {"a", Artifact::Config},
                                                      {"c", Artifact::Config}}));
}

}  // namespace
}  // namespace velkor_provisioning::maintenance
