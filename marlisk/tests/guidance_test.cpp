#include "guidance.hpp"

#include <gtest/gtest.h>

#include "velkor_provisioning/error.hpp"

namespace marlisk {
namespace {

using velkor_i18n::key::CliMessage;
using velkor_provisioning::IdentityOperation;
using E = velkor_provisioning::ProvisioningError;

struct Foreign {
  std::string message() const { return "a prompt failed"; }
};

TEST(Guidance, HintsFollowTheProvisioningErrorAndItsFlags) {
  struct Case {
    const char* name;
    E error;
    std::optional<CliMessage> hint;
  };
  const Case cases[] = {
      {"config denied", E(E::ConfigNotWritten{"/etc/p.toml", "denied", true}),
       CliMessage::HintRunAsRoot},
      {"config disk full", E(E::ConfigNotWritten{"/etc/p.toml", "full", false}), std::nullopt},
      {"key read denied", E(E::IdentityFailed{IdentityOperation::Read, "/k", "denied", true}),
       CliMessage::HintRunAsRoot},
      {"key generate denied",
       E(E::IdentityFailed{IdentityOperation::Generate, "/k", "denied", true}),
       CliMessage::HintRunAsRoot},
      {"key too long", E(E::IdentityFailed{IdentityOperation::Read, "/k", "33 bytes", false}),
       std::nullopt},
      {"name mismatch", E(E::ServerNameMismatch{"quarn.example", {}}), CliMessage::ServerNameHint},
      {"no configuration", E(E::ConfigMissing{"/etc/p.toml"}), std::nullopt},
      {"wrapped denial",
       E(E::ExistingConfigUnusable(E(E::ConfigNotWritten{"/etc/p.toml", "denied", true}))),
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guidance(support::error::Chain(c.error)), c.hint) << c.name;
  }
}

TEST(Guidance, LooksPastOtherErrorsToTheFirstHint) {
  EXPECT_EQ(guidance(support::error::Chain(Foreign{})), std::nullopt);

  support::error::Chain chain{Foreign{}};
  chain.push(E(E::ConfigMissing{"/etc/p.toml"}));
  chain.push(E(E::ServerNameMismatch{"quarn.example", {"adapter.example"}}));
  chain.push(E(E::ConfigNotWritten{"/etc/p.toml", "denied", true}));
  EXPECT_EQ(guidance(chain), CliMessage::ServerNameHint);
}

}  // namespace
}  // namespace marlisk
