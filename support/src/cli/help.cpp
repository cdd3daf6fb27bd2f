/*
 * Builds help pages from a Level. help_page gathers lists of name and help Entry values for the
 * Commands, Arguments and Options sections and renders each with short_entries or long_entries. It
 * then joins them below the about text and the usage line. append_wrapped does all the wrapping at
 * 100 columns, counting code points. The long form is written only when the caller asks for it and
 * the level has some long text to show; otherwise the page falls back to the short form.
 * help_command_page writes the fixed page of the built-in help subcommand.
 */
#include <algorithm>

#include "level.hpp"
#include "support/text.hpp"

// Help pages in clap's layout: the about text, the usage line, then the sections Commands,
// Arguments and Options. The short form puts each help text beside its entry; the long form puts
// it below, indented, with an empty line between entries.
namespace support::cli::detail {

namespace {

constexpr std::size_t kWidth = 100;
// How far the long form indents each help text below its name.
constexpr std::size_t kLongIndent = 10;

// Counts code points, not bytes or terminal cells: "é" is two bytes but one column. An invalid run
// counts as one column, because decode_utf8 steps over the whole invalid part at once.
std::size_t width(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count)
    i += text::decode_utf8(text, i).length;
  return count;
}

// Always gives at least one part, and adjacent separators give empty parts: "a  b" split on ' '
// gives "a", "", "b", and "" gives one empty part. substr with npos takes the rest of the text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Appends `text` wrapped at kWidth columns. The caller has written up to `column`; every further
// line starts with `indent` blanks. Empty lines stay empty.
void append_wrapped(std::string& out, std::string_view text, std::size_t column,
                    std::size_t indent) {
  // The first line continues after what the caller already wrote, without any indent.
  bool first_line = true;
  for (std::string_view line : split(text, '\n')) {
    if (!first_line) {
      out += '\n';
      column = 0;
      // Empty lines get no indent, so no line ends in blanks.
      if (!line.empty()) {
        out.append(indent, ' ');
        column = indent;
      }
    }
    first_line = false;
    bool line_start = true;
    // Empty words from doubled blanks still add their separating blank, so runs of blanks survive.
    for (std::string_view word : split(line, ' ')) {
      const std::size_t w = width(word);
      // A word moves to a new line only when it is not the first on its line. A word wider than
      // the page therefore stays whole and overflows. Example: at column 95, a word of width 5
      // needs 95 + 1 + 5 = 101 > 100, so it wraps.
      if (!line_start && column + 1 + w > kWidth) {
        out += '\n';
        out.append(indent, ' ');
        column = indent;
        line_start = true;
      }
      if (!line_start) {
        out += ' ';
        ++column;
      }
      out += word;
      column += w;
      line_start = false;
    }
  }
}

struct Entry {
  std::string name;  // as shown, with the blanks that align long-only options
  std::string help;  // the short form's text, or the long form's paragraphs
};

// The short form: "  name  help", the help texts aligned in one column.
std::string short_entries(const std::vector<Entry>& entries) {
  std::size_t longest = 0;
  for (const Entry& e : entries)
    longest = std::max(longest, width(e.name));
  // Example: names "--a" and "--long <X>" (width 10) give column 14. After "  --a" (5 columns), 14
  // - 2 - 3 = 9 blanks bring the help text to column 14.
  const std::size_t column = 2 + longest + 2;
  std::string out;
  for (const Entry& e : entries) {
    out += "  " + e.name;
    // An entry without help ends right after its name, with no trailing blanks.
    if (!e.help.empty()) {
      out.append(column - 2 - width(e.name), ' ');
      append_wrapped(out, e.help, column, column);
    }
    out += '\n';
  }
  return out;
}

// The long form: the name on its own line, the help below it.
std::string long_entries(const std::vector<Entry>& entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // An empty line separates entries in the long form.
    if (i > 0) out += '\n';
    out += "  " + entries[i].name + '\n';
    if (!entries[i].help.empty()) {
      out.append(kLongIndent, ' ');
      append_wrapped(out, entries[i].help, kLongIndent, kLongIndent);
      out += '\n';
    }
  }
  return out;
}

bool any_value_help(const Arg& arg) {
  return std::any_of(arg.possible().begin(), arg.possible().end(),
                     [](const PossibleValue& v) { return !v.help.empty(); });
}

// Whether the long form would differ from the short one. It does when there is a long about text,
// a long help, or help on any possible value, since only the long form lists those. The result
// both chooses the form and words the hint after "Print help".
bool has_long_help(const Level& level) {
  return !level.command->long_about_text().empty() ||
         std::any_of(level.args.begin(), level.args.end(), [](const Arg* arg) {
           return !arg->long_help_text().empty() || any_value_help(*arg);
         });
}

std::string possible_values_list(const Arg& arg) {
  std::string out = "[possible values: ";
  for (std::size_t i = 0; i < arg.possible().size(); ++i) {
    if (i > 0) out += ", ";
    out += arg.possible()[i].name;
  }
  return out + "]";
}

// The long form prefers the long help and falls back to the short one.
std::string arg_help(const Arg& arg, bool long_form) {
  std::string help =
      long_form && !arg.long_help_text().empty() ? arg.long_help_text() : arg.help_text();
  if (arg.possible().empty()) return help;
  std::string values;
  // One value per line, each help aligned one blank past the longest name. With "on" and "off",
  // longest is 3, so "- on:" gets 3 - 2 + 1 = 2 blanks and "- off:" gets 1.
  if (long_form && any_value_help(arg)) {
    std::size_t longest = 0;
    for (const PossibleValue& v : arg.possible())
      longest = std::max(longest, width(v.name));
    values = "Possible values:";
    for (const PossibleValue& v : arg.possible()) {
      values += "\n- " + v.name + ":";
      if (!v.help.empty()) values += std::string(longest - width(v.name) + 1, ' ') + v.help;
    }
  } else {
    values = possible_values_list(arg);
  }
  if (help.empty()) return values;
  // The values follow after an empty line in the long form, or after one blank in the short form.
  return help + (long_form ? "\n\n" : " ") + values;
}

std::string section(std::string_view heading, const std::vector<Entry>& entries, bool long_form) {
  return std::string(heading) + ":\n" +
         (long_form ? long_entries(entries) : short_entries(entries));
}

}  // namespace

std::string help_page(const Level& level, bool long_form) {
  const Command& command = *level.command;
  // A request for the long form is dropped when the level has nothing long to show.
  long_form = long_form && has_long_help(level);

  std::vector<std::string> sections;

  std::vector<Entry> commands;
  for (const Command& sub : command.subcommands()) {
    if (!sub.is_hidden()) commands.push_back({sub.name(), sub.about_text()});
  }
  // The help entry is added only when at least one subcommand is visible, so a command whose
  // subcommands are all hidden gets no Commands section.
  if (!commands.empty()) {
    commands.push_back(
        {std::string(kHelpCommand), "Print this message or the help of the given subcommand(s)"});
    // Subcommands keep their short texts; their own --help shows more.
    sections.push_back(section("Commands", commands, false));
  }

  std::vector<Entry> arguments;
  for (const Arg* arg : positionals(level)) {
    arguments.push_back({display(*arg), arg_help(*arg, long_form)});
  }
  if (!arguments.empty()) sections.push_back(section("Arguments", arguments, long_form));

  std::vector<Entry> options;
  for (const Arg* arg : level.args) {
    if (arg->kind() != Arg::Kind::Positional) {
      // The four leading blanks keep long-only options aligned with the "-h, --help" entry.
      options.push_back({"    " + display(*arg), arg_help(*arg, long_form)});
    }
  }
  // The hint points to the other form. The short page mentions '--help' only when the long page
  // would show more.
  std::string help_text = "Print help";
  if (long_form) {
    help_text += " (see a summary with '-h')";
  } else if (has_long_help(level)) {
    help_text += " (see more with '--help')";
  }
  options.push_back({"-h, --help", help_text});
  // -V, --version is listed under the same condition under which the parser accepts it: at the
  // root, with a version text.
  if (level.is_root && !command.version_text().empty()) {
    options.push_back({"-V, --version", "Print version"});
  }
  sections.push_back(section("Options", options, long_form));

  std::string out;
  const std::string& about = long_form && !command.long_about_text().empty()
                                 ? command.long_about_text()
                                 : command.about_text();
  if (!about.empty()) {
    append_wrapped(out, about, 0, 0);
    out += "\n\n";
  }
  out += "Usage: ";
  // 7 is the width of "Usage: ", so a wrapped usage line continues under the command name.
  append_wrapped(out, usage(level), 7, 7);
  out += '\n';
  for (const std::string& s : sections)
    out += '\n' + s;
  return out;
}

// A fixed page; only the parent's bin_name varies.
std::string help_command_page(const Level& parent) {
  const Entry command{"[COMMAND]...", "Print help for the subcommand(s)"};
  return "Print this message or the help of the given subcommand(s)\n\nUsage: " + parent.bin_name +
         " " + std::string(kHelpCommand) + " [COMMAND]...\n\n" +
         section("Arguments", {command}, false);
}

}  // namespace support::cli::detail
