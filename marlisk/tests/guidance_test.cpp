#include "guidance.hpp"

#include <gtest/gtest.h>

#include "velkor_provisioning/error.hpp"
#include "wizard/error.hpp"

namespace marlisk {
namespace {

using velkor_i18n::key::CliMessage;
using velkor_provisioning::IdentityOperation;
using E = velkor_provisioning::ProvisioningError;
using W = wizard::WizardError;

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

TEST(Guidance, LooksInsideTheWizardsProvisioningCases) {
  const E denied(E::ConfigNotWritten{"/etc/p.toml", "denied", true});
  const E mismatch(E::ServerNameMismatch{"quarn.example", {}});
  struct Case {
    const char* name;
    W error;
    std::optional<CliMessage> hint;
  };
  const Case cases[] = {
      {"provisioning denied", W(W::Provisioning{denied}), CliMessage::HintRunAsRoot},
      {"provisioning mismatch", W(W::Provisioning{mismatch}), CliMessage::ServerNameHint},
      {"provisioning without hint", W(W::Provisioning{E(E::NoWellKnownPath{})}), std::nullopt},
      {"unusable", W(W::ExistingConfigUnusable{mismatch}), CliMessage::ServerNameHint},
      {"invalid", W(W::ExistingConfigInvalid{denied, "guidance"}), CliMessage::HintRunAsRoot},
      // The wrapped error follows in the chain but is the reason, not a failure of its own.
      {"provisioning wraps denial", W(W::Provisioning{E(E::ExistingConfigUnusable(denied))}),
       std::nullopt},
      {"prompt", W(W::Prompt{support::prompt::Error(support::prompt::Error::Interrupted{})}),
       std::nullopt},
      {"no legacy configuration", W(W::NoLegacyConfig{"/etc/c.yaml"}), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guidance(support::error::Chain(c.error)), c.hint) << c.name;
  }

  // Nothing follows these two in the chain, so nothing after them is passed over.
  support::error::Chain chain{W(W::ExistingConfigUnusable{E(E::ExistingConfigUnusable(denied))})};
  chain.push(mismatch);
  EXPECT_EQ(guidance(chain), CliMessage::ServerNameHint);
}

}  // namespace
}  // namespace marlisk
