/*
 * Wraps the prompt library in typed questions for the wizard. Each function translates its
 * question into the current locale, asks it on the given terminal and turns a prompt failure into
 * WizardError::Prompt. The parsed variants run parse<T> or optional<T> twice: once as the prompt's
 * check and once to convert the accepted text. The explicit instantiations at the end supply the
 * answer types that the header declares extern.
 */
#include "wizard/ask.hpp"

#include <unistd.h>

#include "support/os.hpp"
#include "velkor_i18n/lib.hpp"

namespace marlisk::wizard {

// Only standard error is tested. Standard output is used whether or not it is a terminal, and
// input is always standard input.
Terminal dialogue_terminal() {
  return Terminal{
      .input = STDIN_FILENO,
      .output = support::os::is_terminal(STDERR_FILENO) ? STDERR_FILENO : STDOUT_FILENO,
  };
}

namespace {

namespace prompt = support::prompt;

WizardError prompt_failed(prompt::Error error) {
  return WizardError::Prompt{std::move(error)};
}

WizardError unexpected_answer() {
  return WizardError::UnexpectedAnswer{};
}

// A rule as a submit check: its message while it fails.
template <class Rule>
prompt::SubmitCheck submit_check(Rule rule) {
  // The rule is captured by value so the check can outlive this call. A passing rule maps to no
  // message, which lets the prompt accept the answer.
  return [rule](std::string_view text) -> std::optional<std::string> {
    auto checked = rule(text);
    if (checked) return std::nullopt;
    return std::move(checked.error());
  };
}

}  // namespace

template <class T>
std::expected<T, WizardError> ask_parsed(Terminal terminal, WizardQuestion question,
                                         std::string_view name, std::string_view default_text) {
  // Both checks run parse<T>. The keystroke check only reports pass or fail while typing, while
  // the submit check blocks a failing answer and shows the rule's message.
  const auto answer =
      prompt::Text(std::string(name), velkor_i18n::translate(question))
          .with_default(std::string(default_text))
          .with_submit_check(submit_check(&parse<T>))
          .with_keystroke_check([](std::string_view text) { return parse<T>(text).has_value(); })
          .ask(terminal);
  if (!answer) return std::unexpected(prompt_failed(answer.error()));
  // The prompt returns only text, so it is parsed again here. A failure would mean the prompt
  // accepted what its own check rejects, and this is reported as UnexpectedAnswer.
  auto value = parse<T>(*answer);
  if (!value) return std::unexpected(unexpected_answer());
  return std::move(*value);
}

template <class T>
std::expected<std::optional<T>, WizardError> ask_optional(Terminal terminal,
                                                          WizardQuestion question,
                                                          std::string_view name,
                                                          std::string_view default_text) {
  // Unlike ask_parsed, no keystroke check is set here, only the submit check.
  const auto answer = prompt::Text(std::string(name), velkor_i18n::translate(question))
                          .with_default(std::string(default_text))
                          .with_submit_check(submit_check(&optional<T>))
                          .ask(terminal);
  if (!answer) return std::unexpected(prompt_failed(answer.error()));
  // optional<T> succeeds with an empty optional for a blank answer, so success here may still
  // carry no value.
  auto value = optional<T>(*answer);
  if (!value) return std::unexpected(unexpected_answer());
  return std::move(*value);
}

std::expected<bool, WizardError> ask_confirm(Terminal terminal, WizardQuestion question,
                                             std::string_view name, bool default_answer) {
  const auto answer =
      prompt::Confirm(std::string(name), velkor_i18n::translate(question), default_answer)
          .ask(terminal);
  if (!answer) return std::unexpected(prompt_failed(answer.error()));
  return *answer;
}

std::expected<std::size_t, WizardError> ask_choice(Terminal terminal, WizardQuestion question,
                                                   std::string_view name,
                                                   std::vector<std::string> labels,
                                                   std::size_t selected) {
  const auto answer =
      prompt::Choice(std::string(name), velkor_i18n::translate(question), std::move(labels))
          .with_selected(selected)
          .ask(terminal);
  if (!answer) return std::unexpected(prompt_failed(answer.error()));
  // Only the position is returned. Callers such as ask_protocol and ask_ca map it back to a
  // meaning.
  return answer->index;
}

std::expected<velkor_config::Protocol, WizardError> ask_protocol(Terminal terminal, bool tcp) {
  // The labels are not translated. With `tcp` set, index 1 ("TCP + TLS") is the one marked when
  // the question opens.
  const auto index = ask_choice(terminal, WizardQuestion::ConnectionType, "protocol",
                                {"QUIC", "TCP + TLS"}, tcp ? 1 : 0);
  if (!index) return std::unexpected(index.error());
  switch (*index) {
    case 0:
      return velkor_config::Protocol::Quic;
    case 1:
      return velkor_config::Protocol::Tcp;
    // Any index other than 0 or 1 is reported as UnexpectedAnswer instead of being mapped to a
    // protocol.
    default:
      return std::unexpected(unexpected_answer());
  }
}

// Explicit instantiations that match the header's extern declarations, one for each answer type
// the wizard asks for.
template std::expected<ProbeIdAnswer, WizardError> ask_parsed(Terminal, WizardQuestion,
                                                              std::string_view, std::string_view);
template std::expected<velkor_config::Host, WizardError> ask_parsed(Terminal, WizardQuestion,
                                                                    std::string_view,
                                                                    std::string_view);
template std::expected<Port, WizardError> ask_parsed(Terminal, WizardQuestion, std::string_view,
                                                     std::string_view);
template std::expected<std::filesystem::path, WizardError> ask_parsed(Terminal, WizardQuestion,
                                                                      std::string_view,
                                                                      std::string_view);
template std::expected<std::optional<std::string>, WizardError> ask_optional(Terminal,
                                                                             WizardQuestion,
                                                                             std::string_view,
                                                                             std::string_view);
template std::expected<std::optional<velkor_config::DnsName>, WizardError> ask_optional(
    Terminal, WizardQuestion, std::string_view, std::string_view);

}  // namespace marlisk::wizard
