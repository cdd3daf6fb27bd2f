/*
 * Turns command-line arguments into Matches, or into an Outcome: a text, a stream and an exit
 * status for help, version and usage errors. parse names the program after the first argument and
 * hands the rest to parse_level. parse_level walks the arguments once, storing flags, options and
 * positionals. When it meets a subcommand it recurses with the child's level on the remaining
 * arguments and stops. After the walk it checks for a pending option value, a required subcommand,
 * conflicts and requirements, then shares global values between levels. Help and version travel on
 * the error side of the expected, so they end parsing like errors; print_and_exit writes any
 * Outcome and exits with its status.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "level.hpp"
#include "support/text.hpp"

namespace support::cli {

namespace {

using detail::display;
using detail::Level;

// A Result with no value on success by default; the error is always an Outcome.
template <class T = void>
using Result = std::expected<T, Outcome>;

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

bool contains(const std::vector<std::string>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// "error: " and the message, tips, the usage line and the pointer to --help, as clap writes them.
Outcome usage_error(const Level& level, std::string message, std::vector<std::string> tips = {},
                    std::optional<std::string> usage = std::nullopt) {
  // Tips follow the message after an empty line. Usage errors exit with status 2, while help and
  // version exit with 0.
  std::string text = "error: " + message;
  if (!tips.empty()) {
    text += '\n';
    for (const std::string& tip : tips)
      text += "\n  tip: " + tip;
  }
  text += "\n\nUsage: " + (usage ? *usage : detail::usage(level));
  text += "\n\nFor more information, try '--help'.\n";
  return {std::move(text), Stream::Stderr, 2};
}

Outcome help(const Level& level, bool long_form) {
  return {detail::help_page(level, long_form), Stream::Stdout, 0};
}

// Empty when the argument has no possible values.
std::string possible_values_line(const Arg& arg) {
  std::vector<std::string> names;
  for (const PossibleValue& v : arg.possible())
    names.push_back(v.name);
  return names.empty() ? "" : "\n  [possible values: " + join(names, ", ") + "]";
}

Outcome value_required(const Level& level, const Arg& arg, std::vector<std::string> tips = {}) {
  return usage_error(level,
                     "a value is required for '" + display(arg) + "' but none was supplied" +
                         possible_values_line(arg),
                     std::move(tips));
}

Outcome unexpected_argument(const Level& level, std::string_view shown,
                            std::vector<std::string> tips = {}) {
  return usage_error(level, "unexpected argument '" + text::lossy_utf8(shown) + "' found",
                     std::move(tips));
}

Outcome invalid_utf8(const Level& level) {
  return usage_error(level, "invalid UTF-8 was detected in one or more arguments");
}

Outcome used_twice(const Level& level, const Arg& arg) {
  return usage_error(level, "the argument '" + display(arg) + "' cannot be used multiple times");
}

// The suggestion is drawn from the listed names, so "help" can be suggested too.
Outcome unrecognized_subcommand(const Level& level, std::string_view name) {
  const std::string shown = text::lossy_utf8(name);
  std::vector<std::string> tips;
  if (auto similar = detail::most_similar(shown, detail::listed_subcommands(*level.command))) {
    tips.push_back("a similar subcommand exists: '" + *similar + "'");
  }
  return usage_error(level, "unrecognized subcommand '" + shown + "'", std::move(tips));
}

// Reads one value of `arg` into `matches`.
Result<> store(const Level& level, Matches& matches, const Arg& arg, std::string_view value) {
  switch (arg.value_kind()) {
    case Arg::ValueKind::Path:
      if (value.empty()) return std::unexpected(value_required(level, arg));
      matches.insert(arg.id(), std::filesystem::path(std::string(value)));
      return {};
    case Arg::ValueKind::Text:
      if (!text::is_valid_utf8(value)) return std::unexpected(invalid_utf8(level));
      matches.insert(arg.id(), std::string(value));
      return {};
    case Arg::ValueKind::Parsed: {
      if (!text::is_valid_utf8(value)) return std::unexpected(invalid_utf8(level));
      // The parser's error text follows "': " in the message.
      ParsedValue parsed = arg.value_parser()(value);
      if (!parsed) {
        return std::unexpected(usage_error(level, "invalid value '" + std::string(value) +
                                                      "' for '" + display(arg) +
                                                      "': " + parsed.error()));
      }
      matches.insert(arg.id(), std::move(parsed->held));
      return {};
    }
    case Arg::ValueKind::Choice: {
      const auto& possible = arg.possible();
      const auto it = std::find_if(possible.begin(), possible.end(),
                                   [&](const PossibleValue& v) { return v.name == value; });
      if (it != possible.end()) {
        matches.insert(arg.id(), it->name);
        return {};
      }
      // An empty value reaches here only when "" is not itself a choice.
      if (value.empty()) return std::unexpected(value_required(level, arg));
      // Shown with the bytes that are not UTF-8 replaced, like every refused choice.
      const std::string shown = text::lossy_utf8(value);
      // Candidates for the suggestion are the choice names; the refused value is compared in its
      // U+FFFD form.
      std::vector<std::string> names;
      for (const PossibleValue& v : possible)
        names.push_back(v.name);
      std::vector<std::string> tips;
      if (auto similar = detail::most_similar(shown, names)) {
        tips.push_back("a similar value exists: '" + *similar + "'");
      }
      return std::unexpected(usage_error(
          level,
          "invalid value '" + shown + "' for '" + display(arg) + "'" + possible_values_line(arg),
          std::move(tips)));
    }
  }
  return {};
}

// Ids that may not be given with `arg`: its own conflicts, with groups unrolled, and the other
// members of every group it belongs to.
std::vector<std::string> direct_conflicts(const Level& level, const Arg& arg) {
  std::vector<std::string> out;
  for (const std::string& id : arg.conflicts()) {
    if (const Group* group = detail::find_group(level, id)) {
      for (const std::string& member : group->members) {
        if (member != arg.id()) out.push_back(member);
      }
    } else {
      out.push_back(id);
    }
  }
  for (const Group& group : level.command->groups()) {
    if (!contains(group.members, arg.id())) continue;
    for (const std::string& member : group.members) {
      if (member != arg.id()) out.push_back(member);
    }
  }
  return out;
}

// A group counts as given when any one of its members was given.
bool satisfied(const Level& level, const std::vector<std::string>& given, const std::string& id) {
  if (const Group* group = detail::find_group(level, id)) {
    return std::any_of(group->members.begin(), group->members.end(),
                       [&](const std::string& member) { return contains(given, member); });
  }
  return contains(given, id);
}

// The requirements of `ids` that are not met, each once.
std::vector<std::string> unmet_requirements(const Level& level,
                                            const std::vector<std::string>& given,
                                            const std::vector<std::string>& ids) {
  // Ids that name no argument of this level contribute no requirements.
  std::vector<std::string> missing;
  for (const std::string& id : ids) {
    const Arg* arg = detail::find_arg(level, id);
    if (arg == nullptr) continue;
    for (const std::string& required : arg->requirements()) {
      if (!satisfied(level, given, required) && !contains(missing, required)) {
        missing.push_back(required);
      }
    }
  }
  return missing;
}

// Conflicts first, in the order the arguments were given, then requirements.
Result<> validate(const Level& level, const Matches& matches) {
  // Two arguments clash when either one lists the other. Only the first argument, in given order,
  // that clashes with anything is reported.
  const std::vector<std::string> given = matches.ids();
  for (const std::string& id : given) {
    // Every id in matches was stored under one of this level's arguments, and globals from other
    // levels are shared only after validation, so find_arg finds each one.
    const Arg& arg = *detail::find_arg(level, id);
    const std::vector<std::string> own = direct_conflicts(level, arg);
    std::vector<std::string> clashing;
    for (const std::string& other : given) {
      if (other == id) continue;
      const bool clash = contains(own, other) ||
                         contains(direct_conflicts(level, *detail::find_arg(level, other)), id);
      if (clash) clashing.push_back(other);
    }
    if (clashing.empty()) continue;

    std::string message = "the argument '" + display(arg) + "' cannot be used with";
    if (clashing.size() == 1) {
      message += " '" + display(level, clashing.front()) + "'";
    } else {
      message += ":";
      for (const std::string& other : clashing)
        message += "\n  " + display(level, other);
    }
    // The suggested usage drops the clashing arguments and adds what the kept ones still need.
    // Example: given --a and --b, where a conflicts with b and needs flag c: the message reports a
    // with b, and the usage shows "tool --a --c".
    std::vector<std::string> kept;
    for (const std::string& other : given) {
      if (!contains(clashing, other)) kept.push_back(other);
    }
    for (std::string& missing : unmet_requirements(level, kept, kept)) {
      kept.push_back(std::move(missing));
    }
    return std::unexpected(usage_error(level, std::move(message), {}, usage_with(level, kept)));
  }

  // Each missing requirement is listed once, and the usage line shows it after the arguments that
  // were given.
  const std::vector<std::string> missing = unmet_requirements(level, given, given);
  if (!missing.empty()) {
    std::string message = "the following required arguments were not provided:";
    for (const std::string& id : missing)
      message += "\n  " + display(level, id);
    std::vector<std::string> shown = given;
    shown.insert(shown.end(), missing.begin(), missing.end());
    return std::unexpected(usage_error(level, std::move(message), {}, usage_with(level, shown)));
  }
  return {};
}

// `help` at a level with subcommands: the long help of the command the remaining names lead to.
Outcome help_subcommand(const Level& level, std::span<const std::string> names) {
  // Each name leads one level deeper; the page shown is the long help of the last one reached.
  // "help" among the names is meaningful only at a level with subcommands and only as the last
  // name. So "help help x" reports 'x' as unrecognized, while "help sub help" shows the help
  // subcommand's page of sub.
  Level current = level;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!current.command->subcommands().empty() && names[i] == detail::kHelpCommand) {
      if (i + 1 == names.size()) return {detail::help_command_page(current), Stream::Stdout, 0};
      return unrecognized_subcommand(current, names[i + 1]);
    }
    const Command* sub = detail::find_subcommand(*current.command, names[i]);
    if (sub == nullptr) return unrecognized_subcommand(current, names[i]);
    current = detail::child_level(current, *sub);
  }
  return help(current, true);
}

// Global values given at a deeper level win; those given only here reach every deeper level.
void share_globals(const Level& level, Matches& matches) {
  // The subcommand's parse_level ran first and already pulled values up from its own levels, so
  // sub reflects everything given below. A value given deeper is copied up here. A value given
  // only here is copied into every level below.
  Matches* sub = matches.subcommand();
  if (sub == nullptr) return;
  for (const Arg* arg : level.args) {
    if (!arg->is_global()) continue;
    if (const std::any* deeper = sub->value(arg->id())) {
      matches.insert(arg->id(), *deeper);
    } else if (const std::any* here = matches.value(arg->id())) {
      for (Matches* m = sub; m != nullptr; m = m->subcommand())
        m->insert(arg->id(), *here);
    }
  }
}

// A lone "-" does not count, so it is stored as a value.
bool looks_like_option(std::string_view argument) {
  return argument.size() > 1 && argument.front() == '-';
}

Result<Matches> parse_level(const Level& level, std::span<const std::string> args) {
  Matches matches;
  const std::vector<const Arg*> positionals = detail::positionals(level);
  const bool has_subcommands = !level.command->subcommands().empty();
  std::size_t next_positional = 0;
  const Arg* pending = nullptr;  // an option waiting for its value in the next argument
  bool only_values = false;      // after "--"

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& argument = args[i];

    // A pending option takes the next argument even when it is "--". An option-like value is
    // refused unless the option allows hyphen values: for "--name -x" the tip suggests
    // "--name=-x".
    if (pending != nullptr) {
      if (looks_like_option(argument) && !pending->allows_hyphen_values()) {
        const std::string shown = text::lossy_utf8(argument);
        return std::unexpected(value_required(level, *pending,
                                              {"to pass '" + shown + "' as a value, use '--" +
                                               pending->long_name() + "=" + shown + "'"}));
      }
      if (auto stored = store(level, matches, *pending, argument); !stored) {
        return std::unexpected(stored.error());
      }
      pending = nullptr;
      continue;
    }

    if (!only_values) {
      if (argument == "--") {
        only_values = true;
        continue;
      }
      // "--name=value" splits at the first '='; "--name=" gives an empty value, which store
      // refuses for Path and for Choice.
      if (argument.starts_with("--")) {
        const std::string_view body = std::string_view(argument).substr(2);
        const std::size_t equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        std::optional<std::string_view> value;
        if (equals != std::string_view::npos) value = body.substr(equals + 1);

        // --help is built in at every level and is never looked up. --version is built in only at
        // the root when there is a version text; elsewhere it is looked up like any other name.
        const bool is_help = name == "help";
        const bool is_version =
            name == "version" && level.is_root && !level.command->version_text().empty();
        const Arg* arg = is_help || is_version ? nullptr : detail::find_long(level, name);
        const std::string shown = "--" + text::lossy_utf8(name);
        if (!is_help && !is_version && arg == nullptr) {
          // The suggestions cover "help" and every flag and option name, but not "version".
          std::vector<std::string> longs{"help"};
          for (const Arg* a : level.args) {
            if (a->kind() != Arg::Kind::Positional) longs.push_back(a->long_name());
          }
          std::vector<std::string> tips;
          if (auto similar = detail::most_similar(text::lossy_utf8(name), longs)) {
            tips.push_back("a similar argument exists: '--" + *similar + "'");
          }
          return std::unexpected(unexpected_argument(level, shown, std::move(tips)));
        }
        const bool takes_value = arg != nullptr && arg->kind() == Arg::Kind::Option;
        // A value on a flag, or on --help or --version, is refused. For a known flag, the usage
        // shows the arguments given so far plus this one; for help or version, the default usage
        // is shown.
        if (value && !takes_value) {
          std::vector<std::string> used = matches.ids();
          if (arg != nullptr) used.push_back(arg->id());
          return std::unexpected(usage_error(
              level,
              "unexpected value '" + text::lossy_utf8(*value) + "' for '" + shown +
                  "' found; no more were expected",
              {}, arg != nullptr ? std::optional(usage_with(level, used)) : std::nullopt));
        }
        // Help and version end parsing at once; nothing after them is checked.
        if (is_help) return std::unexpected(help(level, true));
        if (is_version) {
          return std::unexpected(
              Outcome{level.command->name() + " " + level.command->version_text() + "\n",
                      Stream::Stdout, 0});
        }
        // Each argument may appear at most once per level; a repeat is an error and is never
        // overwritten.
        if (matches.contains(arg->id())) return std::unexpected(used_twice(level, *arg));
        if (!takes_value) {
          matches.insert(arg->id(), true);
        } else if (value) {
          if (auto stored = store(level, matches, *arg, *value); !stored) {
            return std::unexpected(stored.error());
          }
        } else {
          // The value must come in the next argument.
          pending = arg;
        }
        continue;
      }
      if (looks_like_option(argument)) {
        // Short options: only the built-in -h and -V exist, so the first letter decides.
        const text::Decoded letter = text::decode_utf8(argument, 1);
        if (letter.valid && letter.code_point == 'h') return std::unexpected(help(level, false));
        if (letter.valid && letter.code_point == 'V' && level.is_root &&
            !level.command->version_text().empty()) {
          return std::unexpected(
              Outcome{level.command->name() + " " + level.command->version_text() + "\n",
                      Stream::Stdout, 0});
        }
        std::vector<std::string> tips;
        // Only the first character is named: "-xyz" is reported as '-x'. The tip to use "--" is
        // offered only where a positional could take the text.
        const std::string shown = "-" + text::lossy_utf8(argument.substr(1, letter.length));
        if (!positionals.empty()) {
          tips.push_back("to pass '" + text::lossy_utf8(argument) + "' as a value, use '-- " +
                         text::lossy_utf8(argument) + "'");
        }
        return std::unexpected(unexpected_argument(level, shown, std::move(tips)));
      }
      if (has_subcommands) {
        // A subcommand name or "help" counts only before "--". It is taken as a subcommand even
        // while positionals are still unfilled.
        if (argument == detail::kHelpCommand) {
          return std::unexpected(help_subcommand(level, args.subspan(i + 1)));
        }
        if (const Command* sub = detail::find_subcommand(*level.command, argument)) {
          // All remaining arguments belong to the child and this loop stops, so options written
          // after the subcommand's name are parsed at the child's level. Any error the child finds
          // is returned before this level validates anything.
          auto sub_matches = parse_level(detail::child_level(level, *sub), args.subspan(i + 1));
          if (!sub_matches) return sub_matches;
          matches.set_subcommand(sub->name(), std::move(*sub_matches));
          break;
        }
      }
    }

    // Positionals take one argument each, in their declared order.
    if (next_positional < positionals.size()) {
      if (auto stored = store(level, matches, *positionals[next_positional], argument); !stored) {
        return std::unexpected(stored.error());
      }
      ++next_positional;
      continue;
    }
    // At a level with subcommands but no positionals, a stray word is reported as an unknown
    // subcommand, with a suggestion. After "--" it is an unexpected argument.
    if (has_subcommands && positionals.empty() && !only_values) {
      return std::unexpected(unrecognized_subcommand(level, argument));
    }
    return std::unexpected(unexpected_argument(level, argument));
  }

  // An option was the last argument and never got its value.
  if (pending != nullptr) return std::unexpected(value_required(level, *pending));

  if (matches.subcommand() == nullptr && level.command->is_subcommand_required()) {
    // With nothing given at all, the short help page goes to stderr with status 2 instead of an
    // error message.
    if (matches.ids().empty()) {
      return std::unexpected(Outcome{detail::help_page(level, false), Stream::Stderr, 2});
    }
    return std::unexpected(usage_error(
        level, "'" + level.bin_name + "' requires a subcommand but one was not provided\n" +
                   "  [subcommands: " + join(detail::listed_subcommands(*level.command), ", ") +
                   "]"));
  }

  if (auto valid = validate(level, matches); !valid) return std::unexpected(valid.error());
  // Runs after validation, so values shared between levels are never checked against this level's
  // conflicts.
  share_globals(level, matches);
  return matches;
}

}  // namespace

std::expected<Matches, Outcome> parse(const Command& command, std::span<const std::string> args) {
  // The program is named after the file name of the first argument, so "./bin/tool" gives "tool".
  // The command's own name is used when that file name is empty or not UTF-8.
  std::string bin_name = command.name();
  if (!args.empty()) {
    const std::string file_name = std::filesystem::path(args.front()).filename().native();
    if (!file_name.empty() && text::is_valid_utf8(file_name)) bin_name = file_name;
  }
  // The first argument is the program's name and is never parsed.
  return parse_level(detail::root_level(command, std::move(bin_name)),
                     args.empty() ? args : args.subspan(1));
}

void print_and_exit(const Outcome& outcome) {
  std::FILE* stream = outcome.stream == Stream::Stdout ? stdout : stderr;
  std::fwrite(outcome.text.data(), 1, outcome.text.size(), stream);
  // std::exit flushes the C streams, so the text written above is not lost.
  std::exit(outcome.status);
}

Matches parse_or_exit(const Command& command, int argc, const char* const* argv) {
  // Each argv entry is copied into a string; argc must count exactly the entries of argv.
  const std::vector<std::string> args(argv, argv + argc);
  auto parsed = parse(command, args);
  if (!parsed) print_and_exit(parsed.error());
  return std::move(*parsed);
}

}  // namespace support::cli
