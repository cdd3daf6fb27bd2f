#include "provision_command.hpp"

#include <gtest/gtest.h>

#include "support/runtime.hpp"
#include "testing/pki.hpp"
#include "testing/transports.hpp"
#include "velkor_provisioning/platform.hpp"

namespace marlisk {
namespace {

using velkor_provisioning::CaTrust;
using velkor_provisioning::Pending;
using velkor_provisioning::Provisioned;
using velkor_provisioning::ProvisionRequest;
using E = velkor_provisioning::ProvisioningError;

// The variant index of the CA trust the options give, or -1 for CaPemAndThumbprint.
int trust_index(const ProvisionArgs& args) {
  const auto trust = ca_trust_of(args);
  if (trust) return static_cast<int>(trust->kind().index());
  EXPECT_TRUE(trust.error().is<E::CaPemAndThumbprint>());
  return -1;
}

TEST(ProvisionCaTrust, FirstGivenOptionWinsAndAPemFileWithAThumbprintIsRefused) {
  const auto pem = velkor::testing::ca_pem(velkor::testing::Pki::get().ca);
  const std::filesystem::path file = "/nonexistent/ca.pem";
  constexpr int keep = 0, pem_path = 1, inline_pem = 2, system = 3, thumbprint = 4, refused = -1;
  struct Case {
    const char* name;
    bool system_ca, ca_pem, ca_pem_path, ca_thumbprint;
    int expected;
  };
  const Case cases[] = {
      {"nothing", false, false, false, false, keep},
      {"all four", true, true, true, true, system},
      {"pem, file and thumbprint", false, true, true, true, inline_pem},
      {"file and thumbprint", false, false, true, true, refused},
      {"thumbprint", false, false, false, true, thumbprint},
      {"file", false, false, true, false, pem_path},
      {"system", true, false, false, false, system},
  };
  for (const auto& c : cases) {
    ProvisionArgs args;
    args.system_ca = c.system_ca;
    if (c.ca_pem) args.ca_pem = pem;
    if (c.ca_pem_path) args.ca_pem_path = file;
    if (c.ca_thumbprint) args.ca_thumbprint = " ab:CD ";
    EXPECT_EQ(trust_index(args), c.expected) << c.name;
  }

  ProvisionArgs given;
  given.ca_thumbprint = " ab:CD ";
  const auto trust = ca_trust_of(given);
  ASSERT_TRUE(trust.has_value());
  EXPECT_EQ(std::get<CaTrust::Thumbprint>(trust->kind()).thumbprint, " ab:CD ");
}

TEST(ProvisionRequestOf, CarriesEveryOptionAndTheGlobalPaths) {
  ProvisionArgs args;
  args.id = support::Uuid::parse("7f1d5c3e-2b4a-4c8e-9f00-1a2b3c4d5e6f").value();
  args.address = velkor_config::Host::from_str("[fd00::1]").value();
  args.protocol = velkor_config::Protocol::Tcp;
  args.port = 4000;
  args.server_name = velkor_config::DnsName::from_str("quarn.example").value();
  args.remove_server_name = true;
  args.name = "  probe  ";
  args.remove_name = true;
  args.migrate_from = "/old/config.yaml";
  args.ca_pem_path = "/ca.pem";
  args.force = true;
  args.verify_connection = true;

  const auto request = request_of(args, "/c.toml", "/k.key");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->config_path, "/c.toml");
  EXPECT_EQ(request->secret_path, "/k.key");
  EXPECT_EQ(request->migrate_from, args.migrate_from);
  EXPECT_EQ(request->address, args.address);
  EXPECT_EQ(request->id, args.id);
  EXPECT_EQ(request->port, 4000);
  EXPECT_EQ(request->protocol, velkor_config::Protocol::Tcp);
  EXPECT_TRUE(request->force);
  EXPECT_TRUE(request->verify_connection);
  EXPECT_EQ(std::get<CaTrust::PemPath>(request->ca.kind()).path, "/ca.pem");
  // A value wins over its removal; the name is not trimmed.
  EXPECT_EQ(std::get<velkor_provisioning::Change<std::string>::Set>(request->name.kind()).value,
            "  probe  ");
  EXPECT_EQ(std::get<velkor_provisioning::Change<velkor_config::DnsName>::Set>(
                request->server_name.kind())
                .value.as_str(),
            "quarn.example");

  ProvisionArgs removing;
  removing.remove_name = true;
  removing.remove_server_name = true;
  const auto removed = request_of(removing, std::nullopt, std::nullopt);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->config_path, std::nullopt);
  EXPECT_EQ(removed->secret_path, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<velkor_provisioning::Change<std::string>::Remove>(
      removed->name.kind()));
  EXPECT_TRUE(std::holds_alternative<velkor_provisioning::Change<velkor_config::DnsName>::Remove>(
      removed->server_name.kind()));
  EXPECT_TRUE(std::holds_alternative<CaTrust::Keep>(removed->ca.kind()));

  const auto kept = request_of(ProvisionArgs{}, std::nullopt, std::nullopt);
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(
      std::holds_alternative<velkor_provisioning::Change<std::string>::Keep>(kept->name.kind()));
  EXPECT_EQ(kept->address, std::nullopt);
  EXPECT_FALSE(kept->force);
}

// The platform's files and network, except that provisioning only counts its calls.
struct CountingPlatform : velkor_provisioning::platform::Platform {
  mutable int provisions = 0;
  Pending<Provisioned> provision(ProvisionRequest) const override {
    ++provisions;
    co_return std::unexpected(E::NoAddress{});
  }
};

TEST(ProvisionCommand, PemFileWithThumbprintFailsWithoutProvisioning) {
  const CountingPlatform platform;
  ProvisionArgs args;
  args.ca_pem_path = "/nonexistent/ca.pem";
  args.ca_thumbprint = "AB:CD";
  auto runtime = support::runtime::Runtime::create().value();
  const auto result =
      runtime.block_on(provision(platform, args, std::optional<std::filesystem::path>(),
                                 std::optional<std::filesystem::path>()));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "give either a CA PEM file or a CA thumbprint, not both");
  EXPECT_EQ(platform.provisions, 0);
}

}  // namespace
}  // namespace marlisk
