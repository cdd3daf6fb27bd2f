/*
 * Runs the provision command against a platform that records the ProvisionRequest it would act on
 * and then fails, and checks how the command's options become that request. The run helper drives
 * the command's coroutine to its end and returns the recorded requests with the result. Because
 * provisioning fails every time, each run ends in an error, and an empty request list means the
 * command refused before provisioning.
 */
#include "provision_command.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "test_support/pki.hpp"
#include "test_support/run.hpp"
#include "test_support/transports.hpp"
#include "velkor_provisioning/platform.hpp"

namespace marlisk {
namespace {

using velkor_provisioning::CaTrust;
using velkor_provisioning::Change;
using velkor_provisioning::Pending;
using velkor_provisioning::Provisioned;
using velkor_provisioning::ProvisionRequest;
using E = velkor_provisioning::ProvisioningError;

// The platform's files and network, except that provisioning only keeps the request it was given
// and fails, so that nothing is written.
struct RecordingPlatform : velkor_provisioning::platform::Platform {
  // Mutable because provision is const; run moves the recorded requests out after the command
  // finishes.
  mutable std::vector<ProvisionRequest> requests;
  Pending<Provisioned> provision(ProvisionRequest request) const override {
    requests.push_back(std::move(request));
    // NoAddress ends every run before anything is written, and the second test checks that it
    // reaches the chain unchanged.
    co_return std::unexpected(E::NoAddress{});
  }
};

// The command run to its end: the request it handed to provisioning, if any, and its result.
struct Run {
  std::vector<ProvisionRequest> requests;
  std::expected<void, support::error::Chain> result;
};

// Both paths default to none, as when no global path option is given.
Run run(ProvisionArgs args, std::optional<std::filesystem::path> config_path = std::nullopt,
        std::optional<std::filesystem::path> secret_path = std::nullopt) {
  const RecordingPlatform platform;
  auto result = test_support::run(provision(platform, std::move(args), config_path, secret_path));
  return Run{std::move(platform.requests), std::move(result)};
}

TEST(ProvisionCommand, FirstGivenCaOptionWinsAndAPemFileWithAThumbprintIsRefusedUnprovisioned) {
  const auto pem = test_support::ca_pem(test_support::Pki::get().ca);
  // The file does not exist, yet the file case still yields a request of that kind, so the command
  // puts the path into the request without reading it first.
  const std::filesystem::path file = "/nonexistent/ca.pem";
  // The constants are the indices of the alternatives of CaTrust's kind variant, so an expected
  // index names the trust the request carries; refused marks a run that must stop before
  // provisioning.
  constexpr int keep = 0, pem_path = 1, inline_pem = 2, system = 3, thumbprint = 4, refused = -1;
  struct Case {
    const char* name;
    bool system_ca, ca_pem, ca_pem_path, ca_thumbprint;
    int expected;
  };
  // The cases show the precedence: the system CA beats an inline PEM, which beats a PEM file or
  // thumbprint; a file together with a thumbprint is refused only when neither of the first two is
  // given.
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
    const auto ran = run(std::move(args));
    // Even an accepted run fails, since the recording platform rejects every request.
    ASSERT_FALSE(ran.result.has_value()) << c.name;
    if (c.expected == refused) {
      EXPECT_TRUE(ran.requests.empty()) << c.name;
      EXPECT_EQ(ran.result.error().display(),
                "give either a CA PEM file or a CA thumbprint, not both");
      continue;
    }
    ASSERT_EQ(ran.requests.size(), 1u) << c.name;
    EXPECT_EQ(static_cast<int>(ran.requests.front().ca.kind().index()), c.expected) << c.name;
  }

  // The thumbprint reaches the request exactly as given, with its blanks and mixed case kept.
  ProvisionArgs given;
  given.ca_thumbprint = " ab:CD ";
  const auto ran = run(std::move(given));
  ASSERT_EQ(ran.requests.size(), 1u);
  EXPECT_EQ(std::get<CaTrust::Thumbprint>(ran.requests.front().ca.kind()).thumbprint, " ab:CD ");
}

TEST(ProvisionCommand, RequestCarriesEveryOptionAndTheGlobalPaths) {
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

  // The second and third arguments are the global configuration and key paths the command receives
  // beside its own options.
  const auto ran = run(args, "/c.toml", "/k.key");
  ASSERT_EQ(ran.requests.size(), 1u);
  const auto& request = ran.requests.front();
  EXPECT_EQ(request.config_path, "/c.toml");
  EXPECT_EQ(request.secret_path, "/k.key");
  EXPECT_EQ(request.migrate_from, args.migrate_from);
  EXPECT_EQ(request.address, args.address);
  EXPECT_EQ(request.id, args.id);
  EXPECT_EQ(request.port, 4000);
  EXPECT_EQ(request.protocol, velkor_config::Protocol::Tcp);
  EXPECT_TRUE(request.force);
  EXPECT_TRUE(request.verify_connection);
  EXPECT_EQ(std::get<CaTrust::PemPath>(request.ca.kind()).path, "/ca.pem");
  // A value wins over its removal; the name is not trimmed.
  EXPECT_EQ(std::get<Change<std::string>::Set>(request.name.kind()).value, "  probe  ");
  EXPECT_EQ(
      std::get<Change<velkor_config::DnsName>::Set>(request.server_name.kind()).value.as_str(),
      "quarn.example");
  // The provisioning error is the first error of the chain, unchanged.
  ASSERT_FALSE(ran.result.has_value());
  // first() is the front of the chain, and the test requires the pointer from as<E> to be non-null
  // before checking its kind.
  const auto* error = ran.result.error().first().as<E>();
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->is<E::NoAddress>());

  // Removal flags alone turn into Remove changes, and without global paths the request carries no
  // paths.
  ProvisionArgs removing;
  removing.remove_name = true;
  removing.remove_server_name = true;
  const auto removed = run(std::move(removing));
  ASSERT_EQ(removed.requests.size(), 1u);
  EXPECT_EQ(removed.requests.front().config_path, std::nullopt);
  EXPECT_EQ(removed.requests.front().secret_path, std::nullopt);
  EXPECT_TRUE(
      std::holds_alternative<Change<std::string>::Remove>(removed.requests.front().name.kind()));
  EXPECT_TRUE(std::holds_alternative<Change<velkor_config::DnsName>::Remove>(
      removed.requests.front().server_name.kind()));

  // With no options at all every setting is left as it is: Keep for name, server name and CA, no
  // address and no force.
  const auto kept = run(ProvisionArgs{});
  ASSERT_EQ(kept.requests.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Change<std::string>::Keep>(kept.requests.front().name.kind()));
  EXPECT_TRUE(std::holds_alternative<Change<velkor_config::DnsName>::Keep>(
      kept.requests.front().server_name.kind()));
  EXPECT_TRUE(std::holds_alternative<CaTrust::Keep>(kept.requests.front().ca.kind()));
  EXPECT_EQ(kept.requests.front().address, std::nullopt);
  EXPECT_FALSE(kept.requests.front().force);
}

}  // namespace
}  // namespace marlisk
