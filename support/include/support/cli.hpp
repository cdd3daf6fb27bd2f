#pragma once

#include <any>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small declarative command-line parser: a tree of commands, long options, flags, one optional
// positional, value parsers, possible values, exclusive groups, conflicts and requirements, and
// built-in help and version. Messages, usage lines and exit statuses follow the conventions of
// Rust's clap 4, whose layout users of such tools already know.
namespace support::cli {

// A parsed value, of whatever type its parser makes. Not a bare std::any, and made only with a
// tag: std::any converts from any copyable type, an expected holding it included, and clang then
// finds that whether such an expected can be copied depends on itself.
struct AnyValue {
  AnyValue(std::in_place_t, std::any value) : held(std::move(value)) {}
  std::any held;
};

// What a value parser gives: the parsed value, or the reason the text was refused.
using ParsedValue = std::expected<AnyValue, std::string>;
using ValueParser = std::function<ParsedValue(std::string_view text)>;

struct PossibleValue {
  std::string name;
  std::string help;  // empty: none
};

class Arg {
 public:
  enum class Kind { Flag, Option, Positional };
  // How a value is read: UTF-8 text (std::string), a path of any bytes but not empty
  // (std::filesystem::path), UTF-8 text handed to a parser (its result), or one of the possible
  // values (the name, as std::string).
  enum class ValueKind { Text, Path, Parsed, Choice };

  // --name: present or not.
  static Arg flag(std::string long_name);
  // --name VALUE or --name=VALUE.
  static Arg option(std::string long_name, std::string value_name);
  // A value not introduced by an option, optional.
  static Arg positional(std::string id, std::string value_name);

  Arg help(std::string text) &&;
  // Shown instead of the help text by --help.
  Arg long_help(std::string text) &&;
  Arg path() &&;
  Arg parser(ValueParser parser) &&;
  // Matched exactly and case-sensitively, in this order.
  Arg possible_values(std::vector<PossibleValue> values) &&;
  // Also accepted after every subcommand, at any depth; the value given deepest wins.
  Arg global() &&;
  // The next argument is the value even when it begins with '-'.
  Arg allow_hyphen_values() &&;
  // An argument or group that may not be given together with this one (checked both ways).
  Arg conflicts_with(std::string id) &&;
  // An argument, or a group of which one member suffices, that must be given with this one.
  Arg needs(std::string id) &&;

  Kind kind() const { return kind_; }
  const std::string& id() const { return id_; }
  const std::string& long_name() const { return long_name_; }
  const std::string& value_name() const { return value_name_; }
  const std::string& help_text() const { return help_; }
  const std::string& long_help_text() const { return long_help_; }
  ValueKind value_kind() const { return value_kind_; }
  const ValueParser& value_parser() const { return parser_; }
  const std::vector<PossibleValue>& possible() const { return possible_; }
  bool is_global() const { return global_; }
  bool allows_hyphen_values() const { return allow_hyphen_values_; }
  const std::vector<std::string>& conflicts() const { return conflicts_; }
  const std::vector<std::string>& requirements() const { return requires_; }

 private:
  Arg(Kind kind, std::string id, std::string long_name, std::string value_name);

  Kind kind_;
  std::string id_;
  std::string long_name_;
  std::string value_name_;
  std::string help_;
  std::string long_help_;
  ValueKind value_kind_ = ValueKind::Text;
  ValueParser parser_;
  std::vector<PossibleValue> possible_;
  bool global_ = false;
  bool allow_hyphen_values_ = false;
  std::vector<std::string> conflicts_;
  std::vector<std::string> requires_;
};

// Arguments of which at most one may be given.
struct Group {
  std::string id;
  std::vector<std::string> members;
};

class Command {
 public:
  explicit Command(std::string name);

  // Gives the command -V and --version; meant for the program itself.
  Command version(std::string text) &&;
  Command about(std::string text) &&;
  // Shown instead of the about text by --help.
  Command long_about(std::string text) &&;
  // Left out of its parent's help and lists, but still accepted.
  Command hidden() &&;
  // A subcommand must be given; with no argument at all the help is shown as a usage error.
  Command subcommand_required() &&;
  Command arg(Arg arg) &&;
  Command group(Group group) &&;
  Command subcommand(Command command) &&;

  const std::string& name() const { return name_; }
  const std::string& version_text() const { return version_; }
  const std::string& about_text() const { return about_; }
  const std::string& long_about_text() const { return long_about_; }
  bool is_hidden() const { return hidden_; }
  bool is_subcommand_required() const { return subcommand_required_; }
  const std::vector<Arg>& args() const { return args_; }
  const std::vector<Group>& groups() const { return groups_; }
  const std::vector<Command>& subcommands() const { return subcommands_; }

 private:
  std::string name_;
  std::string version_;
  std::string about_;
  std::string long_about_;
  bool hidden_ = false;
  bool subcommand_required_ = false;
  std::vector<Arg> args_;
  std::vector<Group> groups_;
  std::vector<Command> subcommands_;
};

// The arguments given to one command, and the subcommand chosen, if any.
class Matches {
 public:
  Matches() = default;
  Matches(Matches&&) noexcept = default;
  Matches& operator=(Matches&&) noexcept = default;

  bool contains(std::string_view id) const { return value(id) != nullptr; }
  // The value held for an argument, or null when it was not given.
  const std::any* value(std::string_view id) const;

  // The value held for an argument, or null when it was not given. Asking for another type than
  // the argument holds is a programming error and throws std::bad_any_cast.
  template <class T>
  const T* get(std::string_view id) const {
    const std::any* held = value(id);
    return held == nullptr ? nullptr : &std::any_cast<const T&>(*held);
  }

  // The name of the chosen subcommand (empty when none) and its matches.
  const std::string& subcommand_name() const { return subcommand_name_; }
  const Matches* subcommand() const { return subcommand_.get(); }
  Matches* subcommand() { return subcommand_.get(); }

  // Ids of the given arguments, in the order they were first given.
  std::vector<std::string> ids() const;

  // Used by the parser.
  void insert(std::string id, std::any value);
  void set_subcommand(std::string name, Matches matches);

 private:
  std::vector<std::pair<std::string, std::any>> values_;
  std::string subcommand_name_;
  std::unique_ptr<Matches> subcommand_;
};

enum class Stream { Stdout, Stderr };

// What ends a parse without matches: help, version or a usage error.
struct Outcome {
  std::string text;
  Stream stream;
  int status;
};

// Parses `args`, whose first element is the program's path; the file-name part of that path is
// the name that usage lines show.
std::expected<Matches, Outcome> parse(const Command& command, std::span<const std::string> args);

// Writes the outcome's text to its stream and ends the process with its status.
[[noreturn]] void print_and_exit(const Outcome& outcome);

// Parses the process's arguments; on help, version or a usage error, prints the text and exits.
Matches parse_or_exit(const Command& command, int argc, const char* const* argv);

}  // namespace support::cli
