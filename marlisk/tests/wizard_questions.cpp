// Asks the wizard's questions named on the command line, in order, through the wizard's own
// operations, and prints each answer as "name: value". Each argument is a question's name, '='
// and the default the wizard would pass ("yes"/"no" for yes/no questions, "tcp"/"quic" for the
// protocol). A failed question ends the program with "Error: " and the error's chain on standard
// error, then "debug: " and its developer form, and status 1.

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "wizard/ask.hpp"

namespace {

using marlisk::wizard::WizardError;
using marlisk::wizard::WizardQuestion;
namespace wizard = marlisk::wizard;

// Every question returns either its typed answer or the WizardError that ended it.
template <class T>
using Answer = std::expected<T, WizardError>;

// Flushes after each line so an answer is out before the next question is asked.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Converts a typed answer to its printed text and passes an error through unchanged.
template <class T, class Show>
Answer<std::string> shown(Answer<T> answer, Show show) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return show(*answer);
}

// Optional answers print as (none) when the wizard gave no value.
template <class T>
std::string or_none(const std::optional<T>& value) {
  if (!value) return "(none)";
  return fmt::format("{}", *value);
}

// Maps each question name to its WizardQuestion and asker; the default goes as text to parsed and
// optional questions, and as a bool to yes/no questions and to the protocol question.
Answer<std::string> ask(wizard::Terminal terminal, std::string_view name,
                        std::string_view default_text) {
  // Any default other than exactly "yes" counts as no.
  const auto yes = default_text == "yes";
  if (name == "id") {
    return shown(wizard::ask_parsed<wizard::ProbeIdAnswer>(terminal, WizardQuestion::ProbeId, "id",
                                                           default_text),
                 [](const wizard::ProbeIdAnswer& a) { return a.id.to_string(); });
  }
  if (name == "address") {
    return shown(wizard::ask_parsed<velkor_config::Host>(terminal, WizardQuestion::CoreServerFqdn,
                                                         "address", default_text),
                 [](const velkor_config::Host& h) { return h.as_str(); });
  }
  if (name == "port") {
    return shown(wizard::ask_parsed<wizard::Port>(terminal, WizardQuestion::AdapterPort, "port",
                                                  default_text),
                 [](wizard::Port p) { return std::to_string(p); });
  }
  if (name == "ca_path") {
    return shown(wizard::ask_parsed<std::filesystem::path>(
                     terminal, WizardQuestion::ServerCaPemPath, "ca_path", default_text),
                 [](const std::filesystem::path& p) { return p.string(); });
  }
  // Both are optional text questions and differ only in which WizardQuestion is asked.
  if (name == "name" || name == "thumbprint") {
    const auto question =
        name == "name" ? WizardQuestion::ProbeName : WizardQuestion::FetchThumbprint;
    return shown(wizard::ask_optional<std::string>(terminal, question, name, default_text),
                 [](const auto& v) { return or_none(v); });
  }
  if (name == "server_name") {
    return shown(wizard::ask_optional<velkor_config::DnsName>(terminal, WizardQuestion::ServerName,
                                                              "server_name", default_text),
                 [](const auto& v) { return or_none(v); });
  }
  if (name == "system_ca" || name == "regenerate" || name == "skip" || name == "connect") {
    const auto question = name == "system_ca"    ? WizardQuestion::UseSystemCa
                          : name == "regenerate" ? WizardQuestion::RegenerateSecretKey
                          : name == "skip"       ? WizardQuestion::SkipThumbprint
                                                 : WizardQuestion::ConnectNow;
    return shown(wizard::ask_confirm(terminal, question, name, yes),
                 [](bool answer) { return std::string(answer ? "yes" : "no"); });
  }
  // The default is TCP only for "tcp"; any other text, "quic" included, passes false.
  if (name == "protocol") {
    return shown(
        wizard::ask_protocol(terminal, default_text == "tcp"),
        [](velkor_config::Protocol p) { return std::string(velkor_config::to_string(p)); });
  }
  // An unknown name exits with status 2, kept apart from the status 1 of a failed question.
  std::fprintf(stderr, "unknown question %.*s\n", static_cast<int>(name.size()), name.data());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  const auto terminal = wizard::dialogue_terminal();
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Without '=' the whole argument is the name and the default is empty, so a yes/no question
    // then defaults to no.
    const auto equals = argument.find('=');
    const auto name = argument.substr(0, equals);
    const auto default_text =
        equals == std::string_view::npos ? std::string_view{} : argument.substr(equals + 1);
    auto answer = ask(terminal, name, default_text);
    if (!answer) {
      // The debug form is taken before the error is moved into the chain.
      const std::string debug = answer.error().debug();
      const support::error::Chain chain(std::move(answer.error()));
      std::fputs(fmt::format("Error: {}\ndebug: {}\n", chain.display(), debug).c_str(), stderr);
      return 1;
    }
    // Answers are printed only after success, and the loop stops at the first failure.
    say(fmt::format("{}: {}", name, *answer));
  }
  return 0;
}
