/*
 * Tests the wizard's default server name, its choice of configuration path, the guidance shown for
 * an unusable existing configuration, and how the migrate step reports a missing 3.x file. Three
 * Platform subclasses each override one query, either the legacy-file lookup or the well-known
 * paths, so each test steers where the code looks regardless of the host. Migrate tests keep the
 * new configuration and key inside a TempDir, which one test checks is still empty afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/runtime.hpp"
#include "test_support/files.hpp"
#include "velkor_provisioning/platform.hpp"
#include "wizard/migrate.hpp"
#include "wizard/steps.hpp"

namespace marlisk::wizard {
namespace {

using velkor_config::DnsName;
using velkor_provisioning::ProvisioningError;
using velkor_provisioning::platform::Platform;

// The real platform on a host where no 3.x probe was ever installed.
struct WithoutLegacyConfig : Platform {
  // Reporting no file means run never looks at the host's filesystem for a 3.x configuration.
  std::optional<std::filesystem::path> find_legacy_config() const override { return std::nullopt; }
};

// A platform without well-known locations.
struct WithoutWellKnownPaths : Platform {
  // Every field is value-initialized, so config_path has no place to fall back on and must return
  // an error.
  velkor_provisioning::WellKnownPaths well_known_paths() const override { return {}; }
};

// A platform whose only well-known place is the 3.x installer's, at `legacy`.
struct WithLegacyPlaceOnly : Platform {
  // Set by the test before use; the file there need not exist.
  std::filesystem::path legacy;
  velkor_provisioning::WellKnownPaths well_known_paths() const override {
    return {.secret_path = std::nullopt, .config_path = std::nullopt, .legacy_config_path = legacy};
  }
};

// Only for literals known to parse, since the result is dereferenced unchecked.
DnsName dns(std::string_view text) {
  return *DnsName::from_str(text);
}

TEST(ServerNameDefault, PrefersTheConfiguredNameThenTheSingleNameOfAChosenCa) {
  const std::vector<std::string> one{"adapter.test"};
  const std::vector<std::string> two{"a.test", "b.test"};
  // A configured name always wins; otherwise the one name is taken only when the CA is not from
  // the system store, so {one, nullopt, false} gives "" and two names or none give "" too.
  const struct {
    const std::vector<std::string>& names;
    std::optional<DnsName> configured;
    bool ca_not_from_system_store;
    std::string expected;
  } cases[] = {
      {one, dns("quarn.test"), true, "quarn.test"},
      {one, dns("quarn.test"), false, "quarn.test"},
      {one, std::nullopt, true, "adapter.test"},
      {one, std::nullopt, false, ""},
      {two, std::nullopt, true, ""},
      {{}, std::nullopt, true, ""},
  };
  // The streamed values identify which row failed.
  for (const auto& c : cases) {
    EXPECT_EQ(server_name_default(c.names, c.configured, c.ca_not_from_system_store), c.expected)
        << c.names.size() << " names, configured " << c.configured.has_value() << ", chosen CA "
        << c.ca_not_from_system_store;
  }
}

TEST(ConfigPath, TakesTheOptionElseTheWellKnownPlace) {
  // Fields are the configuration path, then the secret path.
  const Paths given{"/tmp/probe.toml", std::nullopt};
  EXPECT_EQ(config_path(Platform(), given), std::filesystem::path("/tmp/probe.toml"));
  EXPECT_EQ(config_path(Platform(), Paths{}),
            std::filesystem::path("/etc/hollvik/ostrelprobe/quarn-probe.toml"));

  // The message is checked word for word because users see it.
  const auto none = config_path(WithoutWellKnownPaths(), Paths{});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "this platform has no well-known configuration location");
}

TEST(MigrateGuidance, NamesTheThreeXFileAndThePathOptionsGiven) {
  // Expected text is head + legacy path + middle, then --config-path before --secret-path when
  // given, then tail; a path with a blank is inserted unquoted.
  const std::string head =
      "Fix the file, or migrate over it with `marlisk provision --force --migrate-from ";
  const std::string tail = "`: a new configuration and key, so Quarn needs the new access token.";
  const std::string middle = " --address <Quarn host> --ca-thumbprint <SHA-256>";
  const struct {
    std::filesystem::path legacy;
    Paths paths;
    std::string expected;
  } cases[] = {
      {"/etc/hollvik/ostrelprobe/config.yaml", Paths{},
       head + "/etc/hollvik/ostrelprobe/config.yaml" + middle + tail},
      {"/srv/old.yaml", Paths{"/srv/new probe.toml", std::nullopt},
       head + "/srv/old.yaml" + middle + " --config-path /srv/new probe.toml" + tail},
      {"/srv/old.yaml", Paths{std::nullopt, "/srv/key"},
       head + "/srv/old.yaml" + middle + " --secret-path /srv/key" + tail},
      {"/srv/old.yaml", Paths{"/srv/c.toml", "/srv/key"},
       head + "/srv/old.yaml" + middle + " --config-path /srv/c.toml --secret-path /srv/key" +
           tail},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(migrate::invalid_config_guidance(c.legacy, c.paths), c.expected);
  }
}

// The default 3.x location is never looked at here: the platform reports it absent.
TEST(Migrate, WithoutAThreeXConfigurationThereIsNothingToMigrate) {
  const test_support::TempDir dir;
  auto runtime = support::runtime::Runtime::create();
  ASSERT_TRUE(runtime.has_value());
  // Both paths lie inside dir, so an empty dir afterwards shows run wrote neither file.
  const Paths paths{dir.path() / "quarn-probe.toml", dir.path() / "probe-identity.key"};

  const auto result =
      migrate::run(WithoutLegacyConfig(), *runtime, Terminal{}, paths, std::nullopt);

  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(result.error().is<WizardError::NoLegacyConfig>());
  // The default 3.x path is still named although the platform reported no file.
  EXPECT_EQ(result.error().message(),
            "there is no 3.x configuration at /etc/hollvik/ostrelprobe/config.yaml\nThere is "
            "nothing to migrate. Provision the probe with `marlisk wizard`.");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The 3.x file that the messages name, when none was given or found, is the platform's place.
TEST(Migrate, NamesThePlatformsThreeXPlaceWhenThereIsNoThreeXFile) {
  const test_support::TempDir dir;
  auto runtime = support::runtime::Runtime::create();
  ASSERT_TRUE(runtime.has_value());
  WithLegacyPlaceOnly platform;
  // Left absent, so the first run fails with NoLegacyConfig naming exactly this path.
  platform.legacy = dir.path() / "3.x" / "config.yaml";  // never created
  const Paths paths{dir.path() / "quarn-probe.toml", dir.path() / "probe-identity.key"};

  const auto missing = migrate::run(platform, *runtime, Terminal{}, paths, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  ASSERT_TRUE(missing.error().is<WizardError::NoLegacyConfig>());
  EXPECT_EQ(std::get<WizardError::NoLegacyConfig>(missing.error().kind()).path, platform.legacy);

  // An existing configuration that the code does not accept switches the error to
  // ExistingConfigInvalid, whose guidance still names the absent legacy path.
  std::ofstream(*paths.config_path) << "id = 1\n";
  const auto invalid = migrate::run(platform, *runtime, Terminal{}, paths, std::nullopt);
  ASSERT_FALSE(invalid.has_value());
  ASSERT_TRUE(invalid.error().is<WizardError::ExistingConfigInvalid>());
  EXPECT_EQ(std::get<WizardError::ExistingConfigInvalid>(invalid.error().kind()).guidance,
            migrate::invalid_config_guidance(platform.legacy, paths));
}

}  // namespace
}  // namespace marlisk::wizard
