#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/cli.hpp"

// What the parser and the help writer share about the command being parsed.
namespace support::cli::detail {

// A command as the parser meets it: the name its usage lines show ("marlisk identity") and every
// argument it accepts, its own first, then the global arguments of its ancestors.
struct Level {
  const Command* command;
  std::string bin_name;
  std::vector<const Arg*> args;
  bool is_root;
};

inline constexpr std::string_view kHelpCommand = "help";

Level root_level(const Command& command, std::string bin_name);
Level child_level(const Level& parent, const Command& child);

const Arg* find_arg(const Level& level, std::string_view id);
const Arg* find_long(const Level& level, std::string_view long_name);
const Group* find_group(const Level& level, std::string_view id);
// Hidden subcommands are found too; the built-in help subcommand is not a Command.
const Command* find_subcommand(const Command& command, std::string_view name);
std::vector<const Arg*> positionals(const Level& level);
// Names of the subcommands that lists show: the visible ones, then "help".
std::vector<std::string> listed_subcommands(const Command& command);

// "--name <VALUE>", "--flag" or "[VALUE]".
std::string display(const Arg& arg);
// An argument or a group ("<--a <A>|--b>") by id.
std::string display(const Level& level, std::string_view id);

// The usage line of a help page, for example "marlisk provision [OPTIONS]".
std::string usage(const Level& level);
// The command's name followed by the given arguments and groups, as clap writes usage after a
// conflict or a missing requirement.
std::string usage_with(const Level& level, const std::vector<std::string>& ids);

// The help page; the long form shows long texts, when the command has any.
std::string help_page(const Level& level, bool long_form);
// The help page of the built-in help subcommand of `parent`.
std::string help_command_page(const Level& parent);

// The candidate most similar to `text`, when one is similar enough to suggest.
std::optional<std::string> most_similar(std::string_view text,
                                        const std::vector<std::string>& candidates);

}  // namespace support::cli::detail
