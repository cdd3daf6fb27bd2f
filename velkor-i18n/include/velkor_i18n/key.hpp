#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <string_view>
#include <utility>

// The message keys of the commands and the wizard. The name of a case is its catalogue key. Each
// set is listed once, in its declared order; the enumeration, the keys and the list of all cases
// are made from that list, so that a case and its key cannot drift apart.

#define VELKOR_I18N_CLI_MESSAGES(X) \
  X(IdentityKeyCreated)             \
  X(IdentityKeyKept)                \
  X(ServerNameHint)                 \
  X(StartServiceWindows)            \
  X(NewTokenNeeded)                 \
  X(CheckPassed)                    \
  X(CheckProblemsFound)             \
  X(HintRunAsAdministrator)         \
  X(HintRunAsRoot)

#define VELKOR_I18N_WIZARD_MESSAGES(X) \
  X(CertificateNameMismatch)           \
  X(CertificateCheckFailed)            \
  X(CaSourceChoiceFetch)               \
  X(CaSourceChoiceFile)                \
  X(CaSourceChoiceKeep)                \
  X(FieldCannotBeEmpty)                \
  X(FetchedCertificateThumbprint)      \
  X(AccessToken)                       \
  X(ConfigurationWritten)              \
  X(RestartServiceHint)                \
  X(ExistingConfigUnusable)            \
  X(CaSourceChoiceSystem)              \
  X(MigrateIntro)                      \
  X(ConnectionFailed)                  \
  X(ConnectionVerified)                \
  X(NotTrusted)                        \
  X(FetchNeedsConnection)              \
  X(ThumbprintSkipWarning)             \
  X(MigrateApproveHint)                \
  X(MigrateNoLegacyConfig)             \
  X(MigrateAlreadyProvisioned)         \
  X(MigrateOverInvalidConfig)

#define VELKOR_I18N_WIZARD_QUESTIONS(X) \
  X(ProbeId)                            \
  X(ProbeName)                          \
  X(CoreServerFqdn)                     \
  X(ServerName)                         \
  X(ConnectionType)                     \
  X(AdapterPort)                        \
  X(UseSystemCa)                        \
  X(ServerCaPemPath)                    \
  X(RegenerateSecretKey)                \
  X(CaSource)                           \
  X(FetchThumbprint)                    \
  X(ConnectNow)                         \
  X(SkipThumbprint)

#define VELKOR_I18N_CASE(name) name,
#define VELKOR_I18N_KEY(name) std::string_view{#name},

namespace velkor_i18n::key {

// Messages of the commands. StartServiceWindows and HintRunAsAdministrator belong to the set, but
// this program never shows them.
enum class CliMessage : std::uint8_t { VELKOR_I18N_CLI_MESSAGES(VELKOR_I18N_CASE) };

// Messages of the wizard, the migration and the provisioning engine.
enum class WizardMessage : std::uint8_t { VELKOR_I18N_WIZARD_MESSAGES(VELKOR_I18N_CASE) };

// Questions of the wizard; their texts have no placeholders.
enum class WizardQuestion : std::uint8_t { VELKOR_I18N_WIZARD_QUESTIONS(VELKOR_I18N_CASE) };

// Every case of each set, in declared order.
inline constexpr std::array cli_messages = [] {
  using enum CliMessage;
  return std::array{VELKOR_I18N_CLI_MESSAGES(VELKOR_I18N_CASE)};
}();
inline constexpr std::array wizard_messages = [] {
  using enum WizardMessage;
  return std::array{VELKOR_I18N_WIZARD_MESSAGES(VELKOR_I18N_CASE)};
}();
inline constexpr std::array wizard_questions = [] {
  using enum WizardQuestion;
  return std::array{VELKOR_I18N_WIZARD_QUESTIONS(VELKOR_I18N_CASE)};
}();

static_assert(cli_messages.size() == 9);
static_assert(wizard_messages.size() == 22);
static_assert(wizard_questions.size() == 13);

namespace detail {
inline constexpr std::array cli_message_keys{VELKOR_I18N_CLI_MESSAGES(VELKOR_I18N_KEY)};
inline constexpr std::array wizard_message_keys{VELKOR_I18N_WIZARD_MESSAGES(VELKOR_I18N_KEY)};
inline constexpr std::array wizard_question_keys{VELKOR_I18N_WIZARD_QUESTIONS(VELKOR_I18N_KEY)};
}  // namespace detail

// The catalogue key of a case: its name.
constexpr std::string_view key(CliMessage message) {
  return detail::cli_message_keys[std::to_underlying(message)];
}
constexpr std::string_view key(WizardMessage message) {
  return detail::wizard_message_keys[std::to_underlying(message)];
}
constexpr std::string_view key(WizardQuestion question) {
  return detail::wizard_question_keys[std::to_underlying(question)];
}

// What translate accepts: a case of a key set, which names its catalogue key.
template <class Key>
concept MessageKey = requires(Key message) {
  { key(message) } -> std::same_as<std::string_view>;
};

}  // namespace velkor_i18n::key

#undef VELKOR_I18N_CASE
#undef VELKOR_I18N_KEY
