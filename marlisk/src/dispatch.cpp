#include "dispatch.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <expected>
#include <string>
#include <string_view>

#include "config_template.hpp"
#include "guidance.hpp"
#include "identity_command.hpp"
#include "output.hpp"
#include "support/error.hpp"
#include "velkor_i18n/lib.hpp"

namespace marlisk {

namespace {

using Outcome = std::expected<void, support::error::Chain>;

// A command of the tool whose runner this build does not have.
class CommandNotAvailable {
 public:
  explicit CommandNotAvailable(std::string_view command) : command_(command) {}
  std::string message() const {
    return fmt::format("the `{}` command is not available in this version yet", command_);
  }

 private:
  std::string command_;
};

Outcome not_available(std::string_view command) {
  return std::unexpected(support::error::Chain(CommandNotAvailable(command)));
}

Outcome run(const CliCommand& command, const Paths& paths, const Platform& platform,
            support::runtime::Runtime& runtime) {
  struct Visitor {
    const Paths& paths;
    const Platform& platform;
    support::runtime::Runtime& runtime;

    Outcome operator()(const CliCommand::Wizard& wizard) const {
      return not_available(wizard.command ? "wizard migrate" : "wizard");
    }
    Outcome operator()(const CliCommand::Provision&) const { return not_available("provision"); }
    Outcome operator()(const CliCommand::Identity& identity) const {
      return runtime.block_on(
          marlisk::identity(platform, identity.command, paths.config_path, paths.secret_path));
    }
    Outcome operator()(const CliCommand::ConfigTemplate&) const {
      return print("template", kConfigTemplate);
    }
    Outcome operator()(const CliCommand::Check&) const { return not_available("check"); }
    Outcome operator()(const CliCommand::Clear&) const { return not_available("clear"); }
  };
  return std::visit(Visitor{paths, platform, runtime}, command.kind());
}

// The error and its causes, then the hint after an empty line when one applies.
void report(const support::error::Chain& error) {
  std::string text = fmt::format("Error: {}\n", error.display());
  if (const auto hint = guidance(error)) {
    text += fmt::format("\n{}\n", velkor_i18n::translate(*hint));
  }
  (void)write_all(STDERR_FILENO, text);  // nowhere left to report a failure of standard error
}

}  // namespace

int dispatch(const CliCommand& command, const Paths& paths, const Platform& platform,
             support::runtime::Runtime& runtime) {
  const auto outcome = run(command, paths, platform, runtime);
  if (outcome) return 0;
  report(outcome.error());
  return 1;
}

}  // namespace marlisk
