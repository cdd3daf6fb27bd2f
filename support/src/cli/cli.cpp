/*
 * Builder methods for Arg and Command, plus Matches, the parsed result. Each builder method binds
 * only to an rvalue, sets one field and moves the object out, so a chain such as
 * Arg::flag("x").help("...").global() carries one object through. Matches keeps its values in a
 * vector of id and value pairs, in the order they were first inserted; the parser later reads that
 * order back through ids() to report conflicts in the order the arguments were given.
 * set_subcommand hangs the chosen subcommand's Matches below, owned through a unique_ptr.
 */
#include "support/cli.hpp"

#include <algorithm>

namespace support::cli {

Arg::Arg(Kind kind, std::string id, std::string long_name, std::string value_name)
    : kind_(kind),
      id_(std::move(id)),
      long_name_(std::move(long_name)),
      value_name_(std::move(value_name)) {}

// A flag's id is its long name; conflicts, requirements, groups and Matches all refer to it by
// that id.
Arg Arg::flag(std::string long_name) {
  std::string id = long_name;
  return Arg(Kind::Flag, std::move(id), std::move(long_name), "");
}

Arg Arg::option(std::string long_name, std::string value_name) {
  std::string id = long_name;
  return Arg(Kind::Option, std::move(id), std::move(long_name), std::move(value_name));
}

// A positional has an empty long name; find_long checks the kind first, so that empty name is
// never matched.
Arg Arg::positional(std::string id, std::string value_name) {
  return Arg(Kind::Positional, std::move(id), "", std::move(value_name));
}

Arg Arg::help(std::string text) && {
  help_ = std::move(text);
  return std::move(*this);
}

Arg Arg::long_help(std::string text) && {
  long_help_ = std::move(text);
  return std::move(*this);
}

Arg Arg::path() && {
  value_kind_ = ValueKind::Path;
  return std::move(*this);
}

// store checks that the text is UTF-8, runs this parser on it and keeps the value the parser
// holds; a parser error becomes an "invalid value" usage error.
Arg Arg::parser(ValueParser parser) && {
  value_kind_ = ValueKind::Parsed;
  parser_ = std::move(parser);
  return std::move(*this);
}

// store accepts only one of these names, exactly as written, and keeps that name as a string.
Arg Arg::possible_values(std::vector<PossibleValue> values) && {
  value_kind_ = ValueKind::Choice;
  possible_ = std::move(values);
  return std::move(*this);
}

// child_level passes a global argument on to every subcommand level below, unless that level has
// its own argument of the same id; share_globals then copies its value between levels.
Arg Arg::global() && {
  global_ = true;
  return std::move(*this);
}

Arg Arg::allow_hyphen_values() && {
  allow_hyphen_values_ = true;
  return std::move(*this);
}

// The id may name an argument or a group; direct_conflicts expands a group into its members.
Arg Arg::conflicts_with(std::string id) && {
  conflicts_.push_back(std::move(id));
  return std::move(*this);
}

// The id may name a group, which is satisfied when any one of its members was given.
Arg Arg::needs(std::string id) && {
  requires_.push_back(std::move(id));
  return std::move(*this);
}

Command::Command(std::string name) : name_(std::move(name)) {}

Command Command::version(std::string text) && {
  version_ = std::move(text);
  return std::move(*this);
}

Command Command::about(std::string text) && {
  about_ = std::move(text);
  return std::move(*this);
}

Command Command::long_about(std::string text) && {
  long_about_ = std::move(text);
  return std::move(*this);
}

Command Command::hidden() && {
  hidden_ = true;
  return std::move(*this);
}

Command Command::subcommand_required() && {
  subcommand_required_ = true;
  return std::move(*this);
}

Command Command::arg(Arg arg) && {
  args_.push_back(std::move(arg));
  return std::move(*this);
}

Command Command::group(Group group) && {
  groups_.push_back(std::move(group));
  return std::move(*this);
}

Command Command::subcommand(Command command) && {
  subcommands_.push_back(std::move(command));
  return std::move(*this);
}

// The ids in the order they were first inserted.
std::vector<std::string> Matches::ids() const {
  std::vector<std::string> out;
  out.reserve(values_.size());
  for (const auto& [id, value] : values_)
    out.push_back(id);
  return out;
}

// A linear scan. An existing id keeps its place and only gets the new value; inserting "a", "b",
// then "a" again leaves the ids as a, b.
void Matches::insert(std::string id, std::any value) {
  const auto it = std::find_if(values_.begin(), values_.end(),
                               [&](const auto& entry) { return entry.first == id; });
  if (it != values_.end()) {
    it->second = std::move(value);
  } else {
    values_.emplace_back(std::move(id), std::move(value));
  }
}

// Replaces any subcommand set before.
void Matches::set_subcommand(std::string name, Matches matches) {
  subcommand_name_ = std::move(name);
  subcommand_ = std::make_unique<Matches>(std::move(matches));
}

// Null when the id was never inserted. The pointer refers into the vector, so a later insert that
// grows it can leave the pointer dangling.
const std::any* Matches::value(std::string_view id) const {
  const auto it = std::find_if(values_.begin(), values_.end(),
                               [&](const auto& entry) { return entry.first == id; });
  return it == values_.end() ? nullptr : &it->second;
}

}  // namespace support::cli
