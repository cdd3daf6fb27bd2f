// The command line, one argument per NUL-separated piece of the input. A parse ends in a record
// or in help, version or a usage error, never in the process exiting; a record written back as
// a command line parses to the same record.

#include "cli.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "artifact_value.hpp"
#include "property.hpp"
#include "support/overloaded.hpp"

namespace {

using marlisk::Cli;
using marlisk::CliCommand;

// Builds one argument in the "--name=value" form, so each value goes in the same argument as its
// name. An empty value gives "--name=".
void option(std::vector<std::string>& args, std::string_view name, std::string_view value) {
  args.push_back(std::string("--") + std::string(name) + "=" + std::string(value));
}

// A false flag adds nothing, so an unset boolean in the record is written as its absence.
void flag(std::vector<std::string>& args, std::string_view name, bool given) {
  if (given) args.push_back(std::string("--") + std::string(name));
}

// Writes each set optional field as an option and each true boolean as a bare flag. Unset fields
// are left out entirely, so they stay unset when the line is parsed again.
void provision_args(std::vector<std::string>& args, const marlisk::ProvisionArgs& p) {
  if (p.id) option(args, "id", p.id->to_string());
  if (p.address) option(args, "address", p.address->as_str());
  if (p.protocol) option(args, "protocol", velkor_config::to_string(*p.protocol));
  if (p.port) option(args, "port", std::to_string(*p.port));
  if (p.server_name) option(args, "server-name", p.server_name->as_str());
  flag(args, "remove-server-name", p.remove_server_name);
  if (p.ca_pem_path) option(args, "ca-pem-path", p.ca_pem_path->native());
  if (p.ca_pem) option(args, "ca-pem", p.ca_pem->text());
  if (p.ca_thumbprint) option(args, "ca-thumbprint", *p.ca_thumbprint);
  flag(args, "system-ca", p.system_ca);
  if (p.name) option(args, "name", *p.name);
  flag(args, "remove-name", p.remove_name);
  if (p.migrate_from) option(args, "migrate-from", p.migrate_from->native());
  flag(args, "force", p.force);
  flag(args, "verify-connection", p.verify_connection);
}

// The record as a command line: global options first, every value in the "--name=value" form.
std::vector<std::string> command_line(const Cli& cli) {
  // The program name comes first, as in the argument list the fuzzer builds, so the parser sees
  // the same shape both times.
  std::vector<std::string> args{"marlisk"};
  if (cli.config_path) option(args, "config-path", cli.config_path->native());
  if (cli.secret_path) option(args, "secret-path", cli.secret_path->native());
  // Dispatches on the command's kind. Each branch writes the subcommand word, then only its own
  // options after it.
  std::visit(support::Overloaded{
                 [&](const CliCommand::Wizard& w) {
                   args.emplace_back("wizard");
                   // Without a migrate record only "wizard" is written. "migrate" and "from"
                   // appear only together with it.
                   if (!w.migrate) return;
                   args.emplace_back("migrate");
                   if (w.migrate->from) option(args, "from", w.migrate->from->native());
                 },
                 [&](const CliCommand::Provision& p) {
                   args.emplace_back("provision");
                   provision_args(args, p.args);
                 },
                 [&](const CliCommand::Identity& i) {
                   args.emplace_back("identity");
                   // Only two words can come out: Show maps to "show", and every other identity
                   // command to "rotate-key".
                   const bool show = i.command == marlisk::IdentityCommand::Show;
                   args.emplace_back(show ? "show" : "rotate-key");
                 },
                 [&](const CliCommand::ConfigTemplate&) { args.emplace_back("config-template"); },
                 [&](const CliCommand::Check&) { args.emplace_back("check"); },
                 [&](const CliCommand::Clear& c) {
                   args.emplace_back("clear");
                   // The artifact is written by its command-line name. With none, "clear" stands
                   // alone.
                   if (c.artifact) args.emplace_back(marlisk::artifact_value_name(*c.artifact));
                 },
             },
             cli.command.kind());
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bytes are viewed without copying; NUL bytes inside are separators, not terminators.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args{"marlisk"};
  // The loop runs while start <= size, so a trailing NUL yields a final empty argument. For
  // example, "a\0b\0" gives "a" (start 2), "b" (start 4), then "" (start 5, loop ends).
  for (std::size_t start = 0; start <= input.size();) {
    // find gives npos when no NUL remains; clamping to the size makes the last piece run to the
    // end of the input.
    const auto end = std::min(input.find('\0', start), input.size());
    args.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  // An empty input would otherwise give one empty argument. Removing it lets the parser see the
  // program name alone.
  if (size == 0) args.pop_back();

  const auto cli = Cli::try_parse(args);
  if (!cli) {
    const auto& outcome = cli.error();
    using support::cli::Stream;
    // Only two pairings pass: status 0 on stdout for help and version, or status 2 on stderr for
    // usage errors. Either way the text must not be empty.
    const bool printed = (outcome.status == 0 && outcome.stream == Stream::Stdout) ||
                         (outcome.status == 2 && outcome.stream == Stream::Stderr);
    fuzz::require(printed && !outcome.text.empty(),
                  "help and version go to stdout with 0, usage errors to stderr with 2");
    return 0;
  }
  // The written form uses only "--name=value" and puts the global options first, whatever order
  // the input had, yet it must still parse to an equal record.
  const auto again = Cli::try_parse(command_line(*cli));
  fuzz::require(again.has_value() && *again == *cli,
                "a record written back as a command line parses to the same record");
  return 0;
}
