/*
 * Checks WizardError's renderings: message() and fmt formatting, which must agree, the
 * support::error::Chain built from it, the developer debug() form, and provisioning_error(). First
 * lines are fixed English, while some second lines are translated when the message is produced.
 * The locale tests therefore wrap calls on errors built beforehand in LocaleGuard scopes. Shared
 * helpers build a ConfigUnreadable provisioning error and prompt errors, including the I/O error
 * for ENOTTY.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "test_support/locale.hpp"
#include "velkor_i18n/lib.hpp"
#include "wizard/error.hpp"

namespace marlisk::wizard {
namespace {

using test_support::LocaleGuard;
using E = velkor_provisioning::ProvisioningError;
using PromptError = support::prompt::Error;
using W = WizardError;

// The text the test expects IoError::from_errno(ENOTTY) to carry; it appears in the message, chain
// and debug cases.
const std::string kNotATerminal = "Inappropriate ioctl for device (os error 25)";
const std::filesystem::path kLegacy = "/etc/hollvik/ostrelprobe/config.yaml";
const std::filesystem::path kConfig = "/etc/hollvik/ostrelprobe/quarn-probe.toml";

// A fresh provisioning error on each call, so cases can compare against its message without
// sharing one object.
E unreadable() {
  return E::ConfigUnreadable{"/etc/p.toml", "Is a directory (os error 21)"};
}

W prompt(PromptError::Kind kind) {
  return W::Prompt{PromptError(std::move(kind))};
}

W not_a_terminal() {
  return prompt(PromptError::Io{support::os::IoError::from_errno(ENOTTY)});
}

TEST(WizardError, ShowsEachCaseInEnglish) {
  // Read through the translation layer rather than spelled out, so the unusable case is checked
  // against the same text the error appends.
  const std::string unusable_hint =
      velkor_i18n::translate(velkor_i18n::key::WizardMessage::ExistingConfigUnusable);
  // An empty ConfigErrors list is enough; the case only checks that the message is the error's own
  // message followed by the guidance line.
  const E invalid(E::ConfigInvalid{kConfig, velkor_config::ConfigErrors({})});
  // Cases include a path with a byte that is not valid UTF-8, which must appear as U+FFFD, and an
  // ExistingConfigInvalid whose guidance follows the error's message after a newline.
  const struct {
    W error;
    std::string expected;
  } cases[] = {
      {prompt(PromptError::Interrupted{}), "prompt: CTRL+C"},
      {prompt(PromptError::Eof{}), "prompt: EOF"},
      {prompt(PromptError::Aborted{}), "prompt: ESC"},
      {not_a_terminal(), "prompt: IoError: " + kNotATerminal},
      {W(W::UnexpectedAnswer{}), "unexpected answer from the prompt"},
      {W(W::ExistingConfigUnusable{unreadable()}), unreadable().message() + "\n" + unusable_hint},
      {W(W::NoLegacyConfig{kLegacy}),
       "there is no 3.x configuration at /etc/hollvik/ostrelprobe/config.yaml\nThere is nothing "
       "to migrate. Provision the probe with `marlisk wizard`."},
      {W(W::AlreadyProvisioned{kConfig}),
       "a configuration already exists at /etc/hollvik/ostrelprobe/quarn-probe.toml\nThe probe is "
       "already provisioned. Change its settings with `marlisk wizard` or `marlisk provision`."},
      {W(W::AlreadyProvisioned{"/tmp/\xff.toml"}),
       "a configuration already exists at /tmp/\uFFFD.toml\nThe probe is already provisioned. "
       "Change its settings with `marlisk wizard` or `marlisk provision`."},
      {W(W::ExistingConfigInvalid{invalid, "Run `marlisk provision --force`."}),
       invalid.message() + "\nRun `marlisk provision --force`."},
      {W(W::Provisioning{E(E::NoWellKnownPath{})}),
       "this platform has no well-known configuration location"},
  };
  // debug() names the failing case, and formatting with {} must match message() exactly.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.expected) << c.error.debug();
    EXPECT_EQ(fmt::format("{}", c.error), c.expected);
  }
}

// The errors are built before any guard exists, so the translated second line is chosen when
// message() runs, not when the error is made; the first line with the path stays English in every
// locale.
TEST(WizardError, SecondLinesFollowTheLocaleAtDisplayTime) {
  const W unusable(W::ExistingConfigUnusable{unreadable()});
  const W no_legacy(W::NoLegacyConfig{kLegacy});
  const W provisioned(W::AlreadyProvisioned{kConfig});
  {
    const LocaleGuard german("de-DE");
    EXPECT_EQ(unusable.message(),
              unreadable().message() +
                  "\nIhre Einstellungen können nicht übernommen werden. Korrigieren oder entfernen "
                  "Sie die Datei, oder richten Sie die Probe mit `marlisk provision --force …` neu "
                  "ein: Konfiguration und Schlüssel sind dann neu, Quarn benötigt also das neue "
                  "Zugriffstoken.");
    EXPECT_EQ(no_legacy.message(),
              "there is no 3.x configuration at /etc/hollvik/ostrelprobe/config.yaml\nEs gibt "
              "nichts zu übernehmen. Richten Sie die Probe mit `marlisk wizard` ein.");
    EXPECT_EQ(provisioned.message(),
              "a configuration already exists at /etc/hollvik/ostrelprobe/quarn-probe.toml\nDie "
              "Probe ist bereits eingerichtet. Ändern Sie ihre Einstellungen mit `marlisk wizard` "
              "oder `marlisk provision`.");
  }
  {
    const LocaleGuard spanish("es");
    EXPECT_EQ(no_legacy.message(),
              "there is no 3.x configuration at /etc/hollvik/ostrelprobe/config.yaml\nNo hay nada "
              "que migrar. Aprovisione la sonda con `marlisk wizard`.");
  }
  // Once both guards have gone out of scope the English text returns.
  EXPECT_EQ(no_legacy.message(),
            "there is no 3.x configuration at /etc/hollvik/ostrelprobe/config.yaml\nThere is "
            "nothing to migrate. Provision the probe with `marlisk wizard`.");
}

// Each link of the chain is one error's message; a Prompt error adds the prompt error as a further
// link, and for an I/O error also its OS error text.
TEST(WizardError, ChainsThePromptErrorAndTheProvisioningCause) {
  const E wrapped{E::ExistingConfigUnusable(unreadable())};
  const struct {
    W error;
    std::vector<std::string> links;
  } cases[] = {
      {prompt(PromptError::Interrupted{}), {"prompt: CTRL+C", "CTRL+C"}},
      {prompt(PromptError::Aborted{}), {"prompt: ESC", "ESC"}},
      {not_a_terminal(),
       {"prompt: IoError: " + kNotATerminal, "IoError: " + kNotATerminal, kNotATerminal}},
      {W(W::UnexpectedAnswer{}), {"unexpected answer from the prompt"}},
      {W(W::Provisioning{E(E::NoWellKnownPath{})}),
       {"this platform has no well-known configuration location"}},
      // Provisioning hands the chain on to the cause of the error it holds.
      {W(W::Provisioning{wrapped}), {wrapped.message(), unreadable().message()}},
      // The errors inside these two are shown through the text only.
      {W(W::ExistingConfigUnusable{wrapped}), {W(W::ExistingConfigUnusable{wrapped}).message()}},
      {W(W::ExistingConfigInvalid{wrapped, "guidance"}), {wrapped.message() + "\nguidance"}},
      {W(W::NoLegacyConfig{kLegacy}), {W(W::NoLegacyConfig{kLegacy}).message()}},
  };
  for (const auto& c : cases) {
    // The chain is built from the WizardError itself, so its first link is that error.
    const support::error::Chain chain(c.error);
    std::vector<std::string> links;
    for (const auto& link : chain.links())
      links.push_back(link.message());
    EXPECT_EQ(links, c.links) << c.error.debug();
    ASSERT_NE(chain.first().as<W>(), nullptr) << "the front end gets the error back by its type";
  }
  // display() joins the links with ": ", which here gives the prompt error's text twice.
  EXPECT_EQ(support::error::Chain(prompt(PromptError::Interrupted{})).display(),
            "prompt: CTRL+C: CTRL+C");
}

// debug() is a developer form: variant names with their fields, strings in quotes with quotes and
// newlines escaped, and nested errors in parentheses.
TEST(WizardError, DebugForms) {
  const struct {
    W error;
    std::string expected;
  } cases[] = {
      {prompt(PromptError::Interrupted{}), "Prompt(Interrupted)"},
      {prompt(PromptError::Eof{}), "Prompt(Eof)"},
      {prompt(PromptError::Aborted{}), "Prompt(Aborted)"},
      {not_a_terminal(),
       "Prompt(IoError(IoError { kind: Other, message: \"" + kNotATerminal + "\" }))"},
      {W(W::UnexpectedAnswer{}), "UnexpectedAnswer"},
      {W(W::ExistingConfigUnusable{E(E::NoWellKnownPath{})}),
       "ExistingConfigUnusable(NoWellKnownPath)"},
      {W(W::NoLegacyConfig{kLegacy}),
       "NoLegacyConfig { path: \"/etc/hollvik/ostrelprobe/config.yaml\" }"},
      {W(W::AlreadyProvisioned{"/tmp/a\"b"}), "AlreadyProvisioned { path: \"/tmp/a\\\"b\" }"},
      {W(W::ExistingConfigInvalid{E(E::EmptyName{}), "line 1\nline 2"}),
       "ExistingConfigInvalid { error: EmptyName, guidance: \"line 1\\nline 2\" }"},
      {W(W::Provisioning{E(E::NilProbeId{})}), "Provisioning(NilProbeId)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.debug(), c.expected);
  }
}

// provisioning_error() returns a pointer that is non-null for ExistingConfigUnusable,
// ExistingConfigInvalid and Provisioning, and null for the other cases shown.
TEST(WizardError, HoldsAProvisioningErrorOnlyInItsThreeProvisioningCases) {
  EXPECT_EQ(W(W::ExistingConfigUnusable{unreadable()}).provisioning_error()->message(),
            unreadable().message());
  EXPECT_EQ(W(W::ExistingConfigInvalid{unreadable(), ""}).provisioning_error()->message(),
            unreadable().message());
  EXPECT_EQ(W(W::Provisioning{unreadable()}).provisioning_error()->message(),
            unreadable().message());
  EXPECT_EQ(W(W::UnexpectedAnswer{}).provisioning_error(), nullptr);
  EXPECT_EQ(prompt(PromptError::Eof{}).provisioning_error(), nullptr);
  EXPECT_EQ(W(W::AlreadyProvisioned{kConfig}).provisioning_error(), nullptr);
}

}  // namespace
}  // namespace marlisk::wizard
