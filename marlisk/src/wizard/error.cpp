/*
 * Renders each WizardError case as user text, as a debug form and as a chain of inner errors, and
 * gives back the inner provisioning error where a case holds one. Every function dispatches once
 * with std::visit over kind(), so a new case in WizardErrorCases::Kind needs a branch in message()
 * and debug(); only provisioning_error() has a catch-all, which yields null. message() puts an
 * English first line before a translated second line for the cases that carry guidance.
 */
#include "wizard/error.hpp"

#include "support/overloaded.hpp"
#include "support/text.hpp"
#include "velkor_i18n/lib.hpp"

namespace marlisk::wizard {

namespace {

using velkor_i18n::key::WizardMessage;
using velkor_provisioning::ProvisioningError;

// Used only by debug(): the path is first made displayable and then quoted, so a path with spaces
// stays one token in the debug form.
std::string quote_path(const std::filesystem::path& path) {
  return support::text::quoted(support::text::display(path));
}

}  // namespace

std::string WizardError::message() const {
  using support::text::display;
  using velkor_i18n::translate;
  // std::visit needs every lambda to return the same type, std::string. The UnexpectedAnswer
  // branch names its return type because its literal would otherwise be deduced as const char*.
  return std::visit(
      support::Overloaded{
          [](const Prompt& e) { return fmt::format("prompt: {}", e.error.message()); },
          [](const UnexpectedAnswer&) -> std::string {
            return "unexpected answer from the prompt";
          },
          [](const ExistingConfigUnusable& e) {
            // The provisioning message comes first, then a fixed catalogue line in the locale
            // current at the call.
            return fmt::format("{}\n{}", e.error.message(),
                               translate(WizardMessage::ExistingConfigUnusable));
          },
          [](const NoLegacyConfig& e) {
            return fmt::format("there is no 3.x configuration at {}\n{}", display(e.path),
                               translate(WizardMessage::MigrateNoLegacyConfig));
          },
          [](const AlreadyProvisioned& e) {
            return fmt::format("a configuration already exists at {}\n{}", display(e.path),
                               translate(WizardMessage::MigrateAlreadyProvisioned));
          },
          [](const ExistingConfigInvalid& e) {
            // Unlike ExistingConfigUnusable, the second line is the guidance that was translated
            // when the error was built, not a catalogue lookup made here.
            return fmt::format("{}\n{}", e.error.message(), e.guidance);
          },
          [](const Provisioning& e) { return e.error.message(); },
      },
      kind());
}

std::string WizardError::debug() const {
  return std::visit(
      support::Overloaded{
          [](const Prompt& e) { return fmt::format("Prompt({})", e.error.debug()); },
          [](const UnexpectedAnswer&) -> std::string { return "UnexpectedAnswer"; },
          [](const ExistingConfigUnusable& e) {
            return fmt::format("ExistingConfigUnusable({})", e.error.debug());
          },
          [](const NoLegacyConfig& e) {
            // fmt needs the braces doubled, so the output reads as NoLegacyConfig { path: "..." }.
            return fmt::format("NoLegacyConfig {{ path: {} }}", quote_path(e.path));
          },
          [](const AlreadyProvisioned& e) {
            return fmt::format("AlreadyProvisioned {{ path: {} }}", quote_path(e.path));
          },
          [](const ExistingConfigInvalid& e) {
            return fmt::format("ExistingConfigInvalid {{ error: {}, guidance: {} }}",
                               e.error.debug(), support::text::quoted(e.guidance));
          },
          [](const Provisioning& e) { return fmt::format("Provisioning({})", e.error.debug()); },
      },
      kind());
}

void WizardError::append_sources(support::error::Chain& chain) const {
  // Only Prompt and Provisioning add to the chain. Prompt pushes the prompt error itself.
  // Provisioning pushes only its source, because the provisioning message is already this error's
  // own text.
  if (const auto* prompt = std::get_if<Prompt>(&kind())) {
    chain.push(prompt->error);
  } else if (const auto* provisioning = std::get_if<Provisioning>(&kind())) {
    if (const auto* cause = provisioning->error.source()) chain.push(*cause);
  }
}

const ProvisioningError* WizardError::provisioning_error() const {
  // The pointer addresses the error inside the variant, so it is valid only while this WizardError
  // lives and keeps its case.
  return std::visit(support::Overloaded{
                        [](const ExistingConfigUnusable& e) { return &e.error; },
                        [](const ExistingConfigInvalid& e) { return &e.error; },
                        [](const Provisioning& e) { return &e.error; },
                        [](const auto&) -> const ProvisioningError* { return nullptr; },
                    },
                    kind());
}

}  // namespace marlisk::wizard
