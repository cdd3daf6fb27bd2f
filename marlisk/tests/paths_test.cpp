/*
 * Checks how locations merges the paths given on the command line with the platform's well-known
 * ones. A given configuration or key path replaces its well-known counterpart field by field, and
 * in every case here the legacy configuration path comes from the well-known side.
 */
#include "paths.hpp"

#include <gtest/gtest.h>

#include "velkor_provisioning/lib.hpp"

namespace marlisk {
namespace {

using velkor_provisioning::WellKnownPaths;

TEST(Locations, AGivenPathTakesThePlaceOfTheWellKnownOne) {
  // The brace order here is key, configuration, legacy configuration, as the case names show.
  const WellKnownPaths platform{"/known/key", "/known/probe.toml", "/known/config.yaml"};
  const struct {
    const char* name;
    Paths given;
    WellKnownPaths well_known;
    WellKnownPaths expected;
  } cases[] = {
      {"none given", Paths{}, platform, platform},
      {"configuration given",
       Paths{"/c.toml", std::nullopt},
       platform,
       {"/known/key", "/c.toml", "/known/config.yaml"}},
      {"key given",
       Paths{std::nullopt, "/k"},
       platform,
       {"/k", "/known/probe.toml", "/known/config.yaml"}},
      {"both given, no well-known places",
       Paths{"/c.toml", "/k"},
       WellKnownPaths{},
       {"/k", "/c.toml", std::nullopt}},
      {"nothing anywhere", Paths{}, WellKnownPaths{}, WellKnownPaths{}},
  };
  // Each field is compared on its own, so a failure names both the field and the case.
  for (const auto& c : cases) {
    const auto resolved = locations(c.given, c.well_known);
    EXPECT_EQ(resolved.config_path, c.expected.config_path) << c.name;
    EXPECT_EQ(resolved.secret_path, c.expected.secret_path) << c.name;
    EXPECT_EQ(resolved.legacy_config_path, c.expected.legacy_config_path) << c.name;
  }
}

}  // namespace
}  // namespace marlisk
