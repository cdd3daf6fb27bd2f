#include "dispatch.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <string>
#include <string_view>

#include "config_template.hpp"
#include "support/error.hpp"
#include "support/os.hpp"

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

class TemplateNotWritten {
 public:
  explicit TemplateNotWritten(support::os::IoError error) : error_(std::move(error)) {}
  std::string message() const { return "could not write the template to standard output"; }
  const support::os::IoError* source() const { return &error_; }

 private:
  support::os::IoError error_;
};

std::expected<void, support::os::IoError> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(support::os::IoError::last());
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Outcome not_available(std::string_view command) {
  return std::unexpected(support::error::Chain(CommandNotAvailable(command)));
}

Outcome print_config_template() {
  // Written straight to the descriptor, so that a failed write is seen here and not lost in a
  // buffer flushed at exit.
  if (auto written = write_all(STDOUT_FILENO, kConfigTemplate); !written) {
    return std::unexpected(support::error::Chain(TemplateNotWritten(std::move(written.error()))));
  }
  return {};
}

Outcome run(const CliCommand& command, const Paths& /*paths*/,
            support::runtime::Runtime& /*runtime*/) {
  struct Visitor {
    Outcome operator()(const CliCommand::Wizard& wizard) const {
      return not_available(wizard.command ? "wizard migrate" : "wizard");
    }
    Outcome operator()(const CliCommand::Provision&) const { return not_available("provision"); }
    Outcome operator()(const CliCommand::Identity& identity) const {
      return std::holds_alternative<IdentityCommand::Show>(identity.command.kind())
                 ? not_available("identity show")
                 : not_available("identity rotate-key");
    }
    Outcome operator()(const CliCommand::ConfigTemplate&) const { return print_config_template(); }
    Outcome operator()(const CliCommand::Check&) const { return not_available("check"); }
    Outcome operator()(const CliCommand::Clear&) const { return not_available("clear"); }
  };
  return std::visit(Visitor{}, command.kind());
}

void report(const support::error::Chain& error) {
  const auto text = fmt::format("Error: {}\n", error.display());
  (void)write_all(STDERR_FILENO, text);  // nowhere left to report a failure of standard error
}

}  // namespace

int dispatch(const CliCommand& command, const Paths& paths, support::runtime::Runtime& runtime) {
  const auto outcome = run(command, paths, runtime);
  if (outcome) return 0;
  report(outcome.error());
  return 1;
}

}  // namespace marlisk
