#include "identity_command.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/runtime.hpp"
#include "velkor_provisioning/platform.hpp"

namespace marlisk {
namespace {

using velkor_provisioning::Pending;
using velkor_provisioning::WellKnownPaths;
using E = velkor_provisioning::ProvisioningError;

// A platform whose only configuration place is `places`, and which finds no file wherever it is
// asked to load one, so that no key is ever touched.
struct NoConfigurationAnywhere : velkor_provisioning::platform::Platform {
  WellKnownPaths places;
  mutable std::vector<std::filesystem::path> loaded;
  WellKnownPaths well_known_paths() const override { return places; }
  Pending<velkor_config::ConfigFile> load_config(std::filesystem::path path) const override {
    loaded.push_back(path);
    co_return std::unexpected(E::ConfigMissing{std::move(path)});
  }
};

TEST(IdentityCommand, ReadsTheProbeIdFromTheGivenElseTheWellKnownConfiguration) {
  const std::filesystem::path given = "/given/probe.toml";
  const std::filesystem::path well_known = "/well-known/probe.toml";
  const struct {
    const char* name;
    std::optional<std::filesystem::path> given, well_known;
    std::optional<std::filesystem::path> loaded;  // none: NoWellKnownPath, nothing loaded
  } cases[] = {
      {"both", given, well_known, given},
      {"given only", given, std::nullopt, given},
      {"well-known only", std::nullopt, well_known, well_known},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  auto runtime = support::runtime::Runtime::create().value();
  for (const auto& c : cases) {
    for (const auto command : {IdentityCommand::Show, IdentityCommand::RotateKey}) {
      NoConfigurationAnywhere platform;
      platform.places.config_path = c.well_known;
      const auto result = runtime.block_on(identity(platform, command, c.given, std::nullopt));

      ASSERT_FALSE(result.has_value()) << c.name;
      const auto* error = result.error().first().as<E>();
      ASSERT_NE(error, nullptr) << c.name;
      if (c.loaded) {
        EXPECT_EQ(platform.loaded, std::vector{*c.loaded}) << c.name;
        EXPECT_TRUE(error->is<E::ConfigMissing>()) << c.name;
      } else {
        EXPECT_TRUE(platform.loaded.empty()) << c.name;
        EXPECT_TRUE(error->is<E::NoWellKnownPath>()) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace marlisk
