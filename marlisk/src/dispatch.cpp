#include "dispatch.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <expected>
#include <string>
#include <variant>

#include "check_command.hpp"
#include "clear_command.hpp"
#include "config_template.hpp"
#include "guidance.hpp"
#include "identity_command.hpp"
#include "output.hpp"
#include "provision_command.hpp"
#include "support/error.hpp"
#include "support/runtime.hpp"
#include "velkor_i18n/lib.hpp"
#include "velkor_provisioning/platform.hpp"
#include "wizard/ask.hpp"
#include "wizard/migrate.hpp"
#include "wizard/run.hpp"

namespace marlisk {

namespace {

using velkor_provisioning::platform::Platform;
using Outcome = std::expected<void, support::error::Chain>;

// The error and its causes, then the hint after an empty line when one applies.
void report(const support::error::Chain& error) {
  std::string text = fmt::format("Error: {}\n", error.display());
  if (const auto hint = guidance(error)) {
    text += fmt::format("\n{}\n", velkor_i18n::translate(*hint));
  }
  (void)write_all(STDERR_FILENO, text);  // nowhere left to report a failure of standard error
}

// A command that ends in an error chain has it reported here, once.
int status_of(const Outcome& outcome) {
  if (outcome) return 0;
  report(outcome.error());
  return 1;
}

}  // namespace

int dispatch(const CliCommand& command, const Paths& paths, const Platform& platform,
             support::runtime::Runtime& runtime) {
  struct Visitor {
    const Paths& paths;
    const Platform& platform;
    support::runtime::Runtime& runtime;

    // The wizard's runners ask their questions between provisioning operations, each driven on
    // the runtime by the runner itself.
    int operator()(const CliCommand::Wizard& wizard) const {
      const auto terminal = wizard::dialogue_terminal();
      auto finished = wizard.migrate ? wizard::migrate::run(platform, runtime, terminal, paths,
                                                            wizard.migrate->from)
                                     : wizard::run(platform, runtime, terminal, paths);
      if (!finished) {
        return status_of(std::unexpected(support::error::Chain(std::move(finished.error()))));
      }
      return status_of(print("result", *finished + "\n"));
    }
    int operator()(const CliCommand::Provision& provision) const {
      return status_of(runtime.block_on(
          marlisk::provision(platform, provision.args, paths.config_path, paths.secret_path)));
    }
    int operator()(const CliCommand::Identity& identity) const {
      return status_of(runtime.block_on(
          marlisk::identity(platform, identity.command, paths.config_path, paths.secret_path)));
    }
    int operator()(const CliCommand::ConfigTemplate&) const {
      return status_of(print("template", kConfigTemplate));
    }
    int operator()(const CliCommand::Check&) const {
      return status_of(
          runtime.block_on(marlisk::check(platform, paths.config_path, paths.secret_path)));
    }
    // `clear` prints its own errors and chooses its own status.
    int operator()(const CliCommand::Clear& clear) const {
      return runtime.block_on(run_clear(platform, platform, paths, clear.artifact));
    }
  };
  return std::visit(Visitor{paths, platform, runtime}, command.kind());
}

}  // namespace marlisk
