/*
 * Checks that finish turns the wizard's Answers into one ProvisionRequest, hands it to the
 * platform and builds the closing text from what provisioning returns. A recording platform keeps
 * a copy of each request and answers with a fixed Provisioned result or with a preset failure. The
 * tests can therefore inspect the request and the error without writing files.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/runtime.hpp"
#include "velkor_provisioning/platform.hpp"
#include "wizard/finish.hpp"

namespace marlisk::wizard {
namespace {

using velkor_config::DnsName;
using velkor_provisioning::CaTrust;
using velkor_provisioning::Change;
using velkor_provisioning::Pending;
using velkor_provisioning::Provisioned;
using velkor_provisioning::ProvisionRequest;
using E = velkor_provisioning::ProvisioningError;

// Provisioning keeps the request and answers as if it had written the files, or fails with
// `failure` when one is set; nothing is written.
struct RecordingPlatform : velkor_provisioning::platform::Platform {
  std::optional<E> failure;
  mutable std::vector<ProvisionRequest> requests;
  Pending<Provisioned> provision(ProvisionRequest request) const override {
    // Copied rather than moved, because the answer below still reads the request's configuration
    // path.
    requests.push_back(request);
    if (failure) co_return std::unexpected(*failure);
    // Dereferences config_path unchecked, so it relies on finish setting a configuration path in
    // the request, as both tests give one.
    co_return Provisioned{
        .identity = {.access_token = "token", .access_token_message = "TOKEN", .path = "/k"},
        .config_path = *request.config_path,
        .warning = std::nullopt,
        .identity_created = true,
    };
  }
};

// Fixed answers apart from the two optional ones, with force set and the system CA chosen, so each
// test varies only what it checks.
Answers answers(std::optional<std::string> name, std::optional<DnsName> server_name) {
  return Answers{
      .id = support::Uuid::parse("7f1d5c3e-2b4a-4c8e-9f00-1a2b3c4d5e6f").value(),
      .name = std::move(name),
      .protocol = velkor_config::Protocol::Tcp,
      .address = velkor_config::Host::from_str("[fd00::1]").value(),
      .port = 4000,
      .server_name = std::move(server_name),
      .ca = CaTrust(CaTrust::System{}),
      .force = true,
  };
}

TEST(WizardFinish, AnswersBecomeTheRequestAndAnswersWithoutValueKeepTheSettings) {
  auto runtime = support::runtime::Runtime::create().value();
  const RecordingPlatform platform;
  // The given configuration path differs from the resolved path passed next, which shows the
  // request takes its configuration path from the resolved one and only the key path from the
  // given ones.
  const Paths paths{"/given/probe.toml", "/given/probe.key"};

  const auto text =
      finish(platform, runtime, paths, "/resolved/probe.toml",
             answers("probe", DnsName::from_str("quarn.example").value()), "closing\nlines");
  ASSERT_TRUE(text.has_value()) << text.error().message();
  // The text is the written path, a blank line, the token message from provisioning and then the
  // closing lines.
  EXPECT_EQ(*text, "Configuration written to: /resolved/probe.toml\n\nTOKEN\nclosing\nlines");
  ASSERT_EQ(platform.requests.size(), 1u);
  const auto& request = platform.requests.front();
  EXPECT_EQ(request.config_path, "/resolved/probe.toml");
  EXPECT_EQ(request.secret_path, "/given/probe.key");
  EXPECT_EQ(request.migrate_from, std::nullopt);
  EXPECT_EQ(std::get<Change<std::string>::Set>(request.name.kind()).value, "probe");
  EXPECT_EQ(std::get<Change<DnsName>::Set>(request.server_name.kind()).value.as_str(),
            "quarn.example");
  EXPECT_EQ(request.address->as_str(), "[fd00::1]");
  EXPECT_EQ(request.id->to_string(), "7f1d5c3e-2b4a-4c8e-9f00-1a2b3c4d5e6f");
  EXPECT_EQ(request.port, 4000);
  EXPECT_EQ(request.protocol, velkor_config::Protocol::Tcp);
  EXPECT_TRUE(std::holds_alternative<CaTrust::System>(request.ca.kind()));
  EXPECT_TRUE(request.force);
  EXPECT_FALSE(request.verify_connection);

  ASSERT_TRUE(finish(platform, runtime, Paths{}, "/p.toml", answers(std::nullopt, std::nullopt), "")
                  .has_value());
  // The platform is shared between both calls, so back() is the request of the second call.
  const auto& kept = platform.requests.back();
  EXPECT_TRUE(std::holds_alternative<Change<std::string>::Keep>(kept.name.kind()));
  EXPECT_TRUE(std::holds_alternative<Change<DnsName>::Keep>(kept.server_name.kind()));
  EXPECT_EQ(kept.secret_path, std::nullopt);
}

TEST(WizardFinish, AFailedProvisioningIsTheRunsProvisioningError) {
  auto runtime = support::runtime::Runtime::create().value();
  RecordingPlatform platform;
  // Non-const so a failure can be preset; finish must wrap it as WizardError::Provisioning and
  // keep its kind.
  platform.failure = E(E::ConfigNotWritten{"/p.toml", "denied", true});

  const auto text =
      finish(platform, runtime, Paths{}, "/p.toml", answers(std::nullopt, std::nullopt), "");
  ASSERT_FALSE(text.has_value());
  ASSERT_TRUE(text.error().is<WizardError::Provisioning>());
  EXPECT_TRUE(text.error().provisioning_error()->is<E::ConfigNotWritten>());
}

}  // namespace
}  // namespace marlisk::wizard
