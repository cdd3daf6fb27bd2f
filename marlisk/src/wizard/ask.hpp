#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/prompt.hpp"
#include "velkor_config/file.hpp"
#include "velkor_i18n/key.hpp"
#include "wizard/error.hpp"
#include "wizard/parse.hpp"

// The wizard's questions: each is one terminal prompt, asked in the current locale, whose failure
// ends the run with a WizardError.
namespace marlisk::wizard {

using support::prompt::Terminal;
using velkor_i18n::key::WizardQuestion;

// Where the dialogue runs: answers come from standard input; the questions and the messages they
// depend on go to standard error when it is a terminal, as terminal prompts usually do, so that a
// redirected standard output receives only the results; otherwise to standard output.
Terminal dialogue_terminal();

// A required answer, asked until it passes `parse<T>`; an empty line takes the default (an empty
// default text means none). The typed text shows in a warning colour while it fails.
template <class T>
std::expected<T, WizardError> ask_parsed(Terminal terminal, WizardQuestion question,
                                         std::string_view name, std::string_view default_text);

// An optional answer, asked until it passes `optional<T>`; a blank answer gives no value.
template <class T>
std::expected<std::optional<T>, WizardError> ask_optional(Terminal terminal,
                                                          WizardQuestion question,
                                                          std::string_view name,
                                                          std::string_view default_text);

std::expected<bool, WizardError> ask_confirm(Terminal terminal, WizardQuestion question,
                                             std::string_view name, bool default_answer);

// The index of the chosen label; `selected` is marked when the question opens.
std::expected<std::size_t, WizardError> ask_choice(Terminal terminal, WizardQuestion question,
                                                   std::string_view name,
                                                   std::vector<std::string> labels,
                                                   std::size_t selected);

// "QUIC" or "TCP + TLS", the latter marked first when `tcp` is set.
std::expected<velkor_config::Protocol, WizardError> ask_protocol(Terminal terminal, bool tcp);

extern template std::expected<ProbeIdAnswer, WizardError> ask_parsed(Terminal, WizardQuestion,
                                                                     std::string_view,
                                                                     std::string_view);
extern template std::expected<velkor_config::Host, WizardError> ask_parsed(Terminal, WizardQuestion,
                                                                           std::string_view,
                                                                           std::string_view);
extern template std::expected<Port, WizardError> ask_parsed(Terminal, WizardQuestion,
                                                            std::string_view, std::string_view);
extern template std::expected<std::filesystem::path, WizardError> ask_parsed(Terminal,
                                                                             WizardQuestion,
                                                                             std::string_view,
                                                                             std::string_view);
extern template std::expected<std::optional<std::string>, WizardError> ask_optional(
    Terminal, WizardQuestion, std::string_view, std::string_view);
extern template std::expected<std::optional<velkor_config::DnsName>, WizardError> ask_optional(
    Terminal, WizardQuestion, std::string_view, std::string_view);

}  // namespace marlisk::wizard
