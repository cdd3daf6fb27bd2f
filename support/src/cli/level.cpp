/*
 * Builds Levels and answers the lookups and renderings that the parser and the help writer share.
 * root_level takes the command's own arguments. child_level takes the child's own arguments, then
 * every global one of the parent's level that the child does not shadow. Since a parent level
 * already holds its inherited globals, they reach every depth. A Level points into the Command
 * tree, which must outlive it. Every lookup is a linear scan that returns the first match or null.
 */
#include "level.hpp"

#include <algorithm>

namespace support::cli::detail {

Level root_level(const Command& command, std::string bin_name) {
  // Aggregate order: command, bin_name, args, is_root.
  Level level{&command, std::move(bin_name), {}, true};
  for (const Arg& arg : command.args())
    level.args.push_back(&arg);
  return level;
}

Level child_level(const Level& parent, const Command& child) {
  // The name grows by one word per level: "tool" becomes "tool sub".
  Level level{&child, parent.bin_name + " " + child.name(), {}, false};
  for (const Arg& arg : child.args())
    level.args.push_back(&arg);
  for (const Arg* arg : parent.args) {
    // A subcommand's own argument of the same id shadows the inherited one.
    if (arg->is_global() && find_arg(level, arg->id()) == nullptr) level.args.push_back(arg);
  }
  return level;
}

const Arg* find_arg(const Level& level, std::string_view id) {
  const auto it = std::find_if(level.args.begin(), level.args.end(),
                               [&](const Arg* arg) { return arg->id() == id; });
  return it == level.args.end() ? nullptr : *it;
}

// Positionals are skipped, so their empty long names never match. The parser decides on --help,
// and on --version at the root, before it calls this.
const Arg* find_long(const Level& level, std::string_view long_name) {
  const auto it = std::find_if(level.args.begin(), level.args.end(), [&](const Arg* arg) {
    return arg->kind() != Arg::Kind::Positional && arg->long_name() == long_name;
  });
  return it == level.args.end() ? nullptr : *it;
}

// Only the level's own command's groups are searched, not those of its ancestors.
const Group* find_group(const Level& level, std::string_view id) {
  const auto& groups = level.command->groups();
  const auto it =
      std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.id == id; });
  return it == groups.end() ? nullptr : &*it;
}

// Searches direct subcommands only; among equal names, the first one wins.
const Command* find_subcommand(const Command& command, std::string_view name) {
  const auto& subs = command.subcommands();
  const auto it =
      std::find_if(subs.begin(), subs.end(), [&](const Command& c) { return c.name() == name; });
  return it == subs.end() ? nullptr : &*it;
}

std::vector<const Arg*> positionals(const Level& level) {
  std::vector<const Arg*> out;
  for (const Arg* arg : level.args) {
    if (arg->kind() == Arg::Kind::Positional) out.push_back(arg);
  }
  return out;
}

// Empty for a command with no subcommands. With subcommands, "help" is always listed, even when
// every one of them is hidden: one hidden subcommand gives just ["help"].
std::vector<std::string> listed_subcommands(const Command& command) {
  std::vector<std::string> names;
  if (command.subcommands().empty()) return names;
  for (const Command& sub : command.subcommands()) {
    if (!sub.is_hidden()) names.push_back(sub.name());
  }
  names.emplace_back(kHelpCommand);
  return names;
}

std::string display(const Arg& arg) {
  switch (arg.kind()) {
    case Arg::Kind::Flag:
      return "--" + arg.long_name();
    case Arg::Kind::Option:
      return "--" + arg.long_name() + " <" + arg.value_name() + ">";
    case Arg::Kind::Positional:
      return "[" + arg.value_name() + "]";
  }
  // Reached only for a value outside the three kinds.
  return {};
}

// An argument is tried first, then a group, whose members are shown by the same function. A group
// of flag "a" and option "b" with value name B shows as "<--a|--b <B>>"; an unknown id is shown as
// it stands.
std::string display(const Level& level, std::string_view id) {
  if (const Arg* arg = find_arg(level, id)) return display(*arg);
  if (const Group* group = find_group(level, id)) {
    std::string out = "<";
    for (std::size_t i = 0; i < group->members.size(); ++i) {
      if (i > 0) out += "|";
      out += display(level, group->members[i]);
    }
    return out + ">";
  }
  return std::string(id);
}

namespace {

bool has_visible_subcommands(const Command& command) {
  return std::any_of(command.subcommands().begin(), command.subcommands().end(),
                     [](const Command& c) { return !c.is_hidden(); });
}

// Angle brackets mean a subcommand is required; there is no placeholder when every subcommand is
// hidden.
std::string subcommand_placeholder(const Command& command) {
  if (!has_visible_subcommands(command)) return {};
  return command.is_subcommand_required() ? " <COMMAND>" : " [COMMAND]";
}

}  // namespace

// "[OPTIONS]" appears once if there is any flag or option, then each positional in its order.
std::string usage(const Level& level) {
  std::string out = level.bin_name;
  const bool has_options = std::any_of(level.args.begin(), level.args.end(), [](const Arg* arg) {
    return arg->kind() != Arg::Kind::Positional;
  });
  if (has_options) out += " [OPTIONS]";
  for (const Arg* arg : positionals(level)) {
    out += ' ';
    out += display(*arg);
  }
  return out + subcommand_placeholder(*level.command);
}

// Unlike usage, no "[OPTIONS]": only the listed ids, in the given order.
std::string usage_with(const Level& level, const std::vector<std::string>& ids) {
  std::string out = level.bin_name;
  for (const std::string& id : ids) {
    out += ' ';
    out += display(level, id);
  }
  return out + subcommand_placeholder(*level.command);
}

}  // namespace support::cli::detail
