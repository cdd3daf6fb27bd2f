/*
 * Tests library-level helpers. ConnectionTarget is built from a parsed configuration and formats
 * its host, verified name and endpoint. kept_identity decides whether a key file yields an
 * identity, no identity or an error. identity_from chooses between a given identity and a newly
 * generated one. Every asynchronous call goes through run with a default Platform, against files
 * in a fresh TempDir.
 */
#include "velkor_provisioning/lib.hpp"

#include <gtest/gtest.h>

#include "test_support/files.hpp"
#include "test_support/run.hpp"
#include "velkor_provisioning/platform.hpp"

namespace velkor_provisioning {
namespace {

using platform::Platform;
using test_support::read_file;
using test_support::run;
using test_support::TempDir;
using test_support::write_file;

// One fixed id shared by the configurations and identity calls; parsing a literal, so value()
// cannot be empty here.
const support::Uuid kProbeId = support::Uuid::parse("7f1d5c3e-2b4a-4c8e-9f00-1a2b3c4d5e6f").value();

// Builds a configuration from the fixed id plus the given lines under [transport]; a fixture that
// does not parse throws, so the test fails at once.
velkor_config::ConfigFile config_of(const std::string& transport) {
  auto config = velkor_config::ConfigFile::from_str("id = \"" + kProbeId.to_string() +
                                                    "\"\n[transport]\n" + transport);
  if (!config) throw std::runtime_error(config.error().message());
  return std::move(*config);
}

TEST(ConnectionTarget, ForConfigFillsTheDefaultPortAndProtocol) {
  const auto bare = ConnectionTarget::for_config(config_of("address = \"adapter.example\"\n"));
  EXPECT_EQ(bare.address, "adapter.example");
  // With port and protocol absent, for_config fills in 23563 and QUIC, and server_name and ca_pem
  // stay unset.
  EXPECT_EQ(bare.port, 23563);
  EXPECT_EQ(bare.protocol, velkor_config::Protocol::Quic);
  EXPECT_EQ(bare.server_name, std::nullopt);
  EXPECT_EQ(bare.ca_pem, std::nullopt);

  const auto set = ConnectionTarget::for_config(
      config_of("address = \"[fd00::1]\"\nport = 4000\nprotocol = \"tcp\"\n"
                "server_name = \"quarn.example\"\n"));
  EXPECT_EQ(set.address, "[fd00::1]");
  EXPECT_EQ(set.port, 4000);
  EXPECT_EQ(set.protocol, velkor_config::Protocol::Tcp);
  EXPECT_EQ(set.server_name, "quarn.example");
}

TEST(ConnectionTarget, HostVerifiedNameAndEndpointDropOneEnclosingPairOfBrackets) {
  struct Case {
    std::string address;
    std::optional<std::string> server_name;
    std::uint16_t port;
    std::string host;
    std::string verified_name;
    std::string endpoint;
  };
  // Only one matched enclosing pair is dropped: "[fd00::1]" gives host fd00::1, while "[" and
  // "[fd00::1" have no closing bracket and stay as written. "[fd00::1" is then wrapped again in
  // the endpoint as "[[fd00::1]:23563", "[]" gives an empty host and endpoint ":1", and
  // verified_name is server_name when one is set.
  const Case cases[] = {
      {"[fd00::1]", std::nullopt, 23563, "fd00::1", "fd00::1", "[fd00::1]:23563"},
      {"192.0.2.7", std::nullopt, 4000, "192.0.2.7", "192.0.2.7", "192.0.2.7:4000"},
      {"adapter.example", std::nullopt, 23563, "adapter.example", "adapter.example",
       "adapter.example:23563"},
      {"[", std::nullopt, 23563, "[", "[", "[:23563"},
      {"[fd00::1", std::nullopt, 23563, "[fd00::1", "[fd00::1", "[[fd00::1]:23563"},
      {"[]", std::nullopt, 1, "", "", ":1"},
      {"[fd00::1]", "quarn.example", 23563, "fd00::1", "quarn.example", "[fd00::1]:23563"},
  };
  for (const auto& c : cases) {
    const ConnectionTarget target{c.address, c.port, c.server_name, velkor_config::Protocol::Quic,
                                  std::nullopt};
    EXPECT_EQ(target.host(), c.host) << c.address;
    EXPECT_EQ(target.verified_name(), c.verified_name) << c.address;
    EXPECT_EQ(target.endpoint(), c.endpoint) << c.address;
  }
}

TEST(KeptIdentity, ForceSkipsTheKeyFileEvenWhenItCannotBeRead) {
  const TempDir dir;
  // A directory at the key path cannot be read as a key.
  const auto unreadable = dir / "key";
  std::filesystem::create_directory(unreadable);
  // Loading fails on a directory, so the success below can come only from force skipping the load.
  EXPECT_FALSE(run(Platform().load_identity(unreadable, kProbeId)).has_value());

  // With force true, kept_identity gives no identity without reading the path, and the directory
  // is left in place.
  const auto kept = run(kept_identity(Platform(), unreadable, kProbeId, true));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(unreadable));
}

TEST(KeptIdentity, GivesTheExistingKeyNoneForNoKeyAndOtherErrorsUnchanged) {
  const TempDir dir;
  // A missing key file is no identity rather than an error.
  const auto missing = run(kept_identity(Platform(), dir / "none.key", kProbeId, false));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, std::nullopt);

  const auto existing = dir / "probe.key";
  const auto generated = run(Platform().generate_identity(existing, kProbeId));
  ASSERT_TRUE(generated.has_value());
  const auto kept = run(kept_identity(Platform(), existing, kProbeId, false));
  ASSERT_TRUE(kept.has_value() && kept->has_value());
  EXPECT_EQ((*kept)->access_token, generated->access_token);

  const auto long_key = dir / "long.key";
  // One byte longer than the 32-byte seed; this error is passed on as IdentityFailed rather than
  // treated as no key.
  write_file(long_key, std::string(33, 'k'));
  const auto failed = run(kept_identity(Platform(), long_key, kProbeId, false));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<ProvisioningError::IdentityFailed>());
}

TEST(IdentityFrom, KeepsAGivenIdentityOrGeneratesOne) {
  const TempDir dir;
  const auto path = dir / "probe.key";
  // The given identity points at a different file, so nothing at path should be written when it is
  // kept.
  const Identity given{"token", "message", dir / "other.key"};

  const auto kept = run(identity_from(Platform(), given, path, kProbeId));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->first.access_token, "token");
  // The second member of the result tells whether a key was generated: false for a kept identity,
  // true below.
  EXPECT_FALSE(kept->second);
  EXPECT_FALSE(std::filesystem::exists(path));

  const auto made = run(identity_from(Platform(), std::nullopt, path, kProbeId));
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(made->second);
  EXPECT_EQ(made->first.path, path);
  EXPECT_EQ(read_file(path).size(), 32U);
}

}  // namespace
}  // namespace velkor_provisioning
