/*
 * Tests the command-line parser against one fixed command tree built by tool(). run puts a program
 * path before each test's arguments; a successful parse gives Matches nested one level per chosen
 * subcommand, and any other result is an Outcome holding the text, the stream and the exit status.
 * The tests pin down values, global options, hyphen rules, the exact text of usage errors, the
 * order in which errors are found, help and version pages, wrapping and parse_or_exit.
 */
#include "support/cli.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace support::cli {
namespace {

// A port number in 1..=99, to see a parser's value and its refusal reach the caller.
ParsedValue small_number(std::string_view text) {
  // Only 1 or 2 digits pass, so std::stoi below cannot throw, and both "0" and "00" reach the zero
  // check.
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != text.npos) {
    return std::unexpected(std::string("not a number from 1 to 99"));
  }
  const int n = std::stoi(std::string(text));
  if (n == 0) return std::unexpected(std::string("zero is not allowed"));
  // Holds an int, so get<int> finds the value and get<std::string> throws std::bad_any_cast.
  return AnyValue(std::in_place, n);
}

// Relations the tests rely on: --config is global and reaches every subcommand; verbose conflicts
// with quiet; file, inline and stdin form the group source, one of which --from needs; remote
// requires a subcommand while setup does not; migrate's own --from needs nothing; wipe is hidden
// from lists but still parsed, and its positional offers two values with descriptions.
Command tool() {
  return Command("tool")
      .version("1.2.3")
      .about("Tool - fetch things")
      .subcommand_required()
      .arg(Arg::option("config", "FILE").path().global().help("The configuration file"))
      .subcommand(Command("fetch")
                      .about("Fetch a thing")
                      .long_about("Fetch a thing.\n\nSecond paragraph.")
                      .arg(Arg::option("count", "N").parser(small_number).help("How many"))
                      .arg(Arg::option("mode", "MODE")
                               .possible_values({{"fast", ""}, {"slow", ""}})
                               .help("How fast"))
                      .arg(Arg::option("label", "TEXT").help("Any text"))
                      .arg(Arg::option("token", "TOKEN").allow_hyphen_values().help("Secret text"))
                      .arg(Arg::flag("quiet").help("Say less"))
                      .arg(Arg::flag("verbose").conflicts_with("quiet").help("Say more"))
                      .arg(Arg::option("file", "PATH").path().help("Source file"))
                      .arg(Arg::option("inline", "TEXT").help("Source text"))
                      .arg(Arg::flag("stdin").help("Source on standard input"))
                      .arg(Arg::option("from", "PATH").path().needs("source").help("Old setup"))
                      .group(Group{"source", {"file", "inline", "stdin"}}))
      .subcommand(Command("remote")
                      .about("Manage remotes")
                      .subcommand_required()
                      .subcommand(Command("add").about("Add a remote"))
                      .subcommand(Command("remove").about("Remove a remote")))
      .subcommand(Command("setup").about("Set up").subcommand(
          Command("migrate")
              .about("Migrate an old setup")
              .arg(Arg::option("from", "PATH").path().help("Old file"))))
      .subcommand(
          Command("wipe")
              .about("Delete state")
              .long_about("Delete state.\n\nOn purpose only.")
              .hidden()
              .arg(Arg::positional("target", "TARGET")
                       .possible_values({{"cache", "Downloaded files"}, {"all", "Everything"}})
                       .help("What to delete")));
}

std::expected<Matches, Outcome> run(std::vector<std::string> args) {
  // The program path comes first, as in argv; usage lines show only its file name, tool.
  args.insert(args.begin(), "/usr/local/bin/tool");
  return parse(tool(), args);
}

// The text up to the first newline, or all of it when there is none.
std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

TEST(CliParse, FillsMatchesOfTheChosenSubcommand) {
  // Mixes spaced values, joined values and a joined empty value; "a b" stays one value because
  // each vector element is one argument.
  auto m = run({"fetch", "--count", "7", "--mode=slow", "--label=", "--quiet", "--file", "a b"});
  ASSERT_TRUE(m.has_value()) << m.error().text;
  EXPECT_EQ(m->subcommand_name(), "fetch");
  const Matches& fetch = *m->subcommand();
  EXPECT_EQ(*fetch.get<int>("count"), 7);
  EXPECT_EQ(*fetch.get<std::string>("mode"), "slow");
  EXPECT_EQ(*fetch.get<std::string>("label"), "");  // an empty text stays a value
  EXPECT_TRUE(fetch.contains("quiet"));
  EXPECT_FALSE(fetch.contains("verbose"));
  EXPECT_EQ(*fetch.get<std::filesystem::path>("file"), "a b");
  EXPECT_EQ(fetch.get<std::string>("inline"), nullptr);
  // The value keeps the parser's type: count holds the int small_number made.
  EXPECT_THROW(fetch.get<std::string>("count"), std::bad_any_cast);
}

TEST(CliParse, GlobalOptionsAreAcceptedAtEveryDepth) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--config", "c.toml", "setup", "migrate"},
           {"setup", "--config", "c.toml", "migrate"},
           {"setup", "migrate", "--config=c.toml"},
       }) {
    auto m = run(args);
    ASSERT_TRUE(m.has_value()) << m.error().text;
    // Every level sees the global's value, wherever on the line it was given.
    EXPECT_EQ(*m->get<std::filesystem::path>("config"), "c.toml");
    const Matches& migrate = *m->subcommand()->subcommand();
    EXPECT_EQ(m->subcommand()->subcommand_name(), "migrate");
    EXPECT_EQ(*migrate.get<std::filesystem::path>("config"), "c.toml");
  }
  // Given at two levels, the deeper value wins rather than counting as a repetition.
  auto m = run({"--config", "outer", "setup", "migrate", "--config", "inner"});
  ASSERT_TRUE(m.has_value()) << m.error().text;
  EXPECT_EQ(*m->get<std::filesystem::path>("config"), "inner");
}

TEST(CliParse, PathsKeepAnyBytes) {
  // The byte 0xE9 here is not valid UTF-8: path options take it unchanged, while the error cases
  // show text options refusing such bytes.
  auto m = run({"--config", "caf\xe9.toml", "setup"});
  ASSERT_TRUE(m.has_value()) << m.error().text;
  EXPECT_EQ(m->get<std::filesystem::path>("config")->native(), "caf\xe9.toml");
}

TEST(CliParse, OptionalSubcommandAndPositionalMayBeLeftOut) {
  auto setup = run({"setup"});
  ASSERT_TRUE(setup.has_value()) << setup.error().text;
  // setup's Matches exist but name no subcommand, since setup requires none.
  EXPECT_EQ(setup->subcommand()->subcommand(), nullptr);

  auto wipe = run({"wipe"});
  ASSERT_TRUE(wipe.has_value()) << wipe.error().text;
  EXPECT_FALSE(wipe->subcommand()->contains("target"));

  // After "--" the word is taken as the positional.
  auto all = run({"wipe", "--", "all"});
  ASSERT_TRUE(all.has_value()) << all.error().text;
  EXPECT_EQ(*all->subcommand()->get<std::string>("target"), "all");
}

TEST(CliParse, HyphenValuesOnlyWhereAllowed) {
  // allow_hyphen_values lets --token take words that look like options, even "--help", which then
  // asks for no help.
  for (const std::string value : {"-----BEGIN X-----", "--help", "-"}) {
    auto m = run({"fetch", "--token", value});
    ASSERT_TRUE(m.has_value()) << m.error().text;
    EXPECT_EQ(*m->subcommand()->get<std::string>("token"), value);
  }
  // "-" alone is a value for every option; after "--" a value may start with '-'.
  auto dash = run({"fetch", "--label", "-"});
  ASSERT_TRUE(dash.has_value()) << dash.error().text;
  EXPECT_EQ(*dash->subcommand()->get<std::string>("label"), "-");
  // The joined form takes a leading '-' for any option; the spaced form refuses it, as an error
  // case shows.
  auto joined = run({"fetch", "--label=-x"});
  ASSERT_TRUE(joined.has_value()) << joined.error().text;
  EXPECT_EQ(*joined->subcommand()->get<std::string>("label"), "-x");
}

// One refused command line and the two parts of the error text that vary with it.
struct ErrorCase {
  std::vector<std::string> args;
  std::string message;  // the whole text between "error: " and the usage line
  std::string usage;
};

TEST(CliParse, UsageErrorsNameTheFaultAndTheUsage) {
  // These cases also hold: a near spelling is suggested, so --version under fetch, which has no
  // --version, points to --verbose; an empty joined value counts as none for path options and
  // options with possible values, but reaches the custom parser for --count; ill-formed bytes in a
  // text argument give the invalid UTF-8 error before any parser runs, while an unknown subcommand
  // shows them as U+FFFD; for conflicts and unwanted values the usage line lists the arguments
  // already accepted; the hidden wipe is missing from subcommand lists.
  const ErrorCase cases[] = {
      {{"--nope"}, "unexpected argument '--nope' found", "tool [OPTIONS] <COMMAND>"},
      {{"fetch", "--labl=x"},
       "unexpected argument '--labl' found\n\n  tip: a similar argument exists: '--label'",
       "tool fetch [OPTIONS]"},
      {{"-c", "x", "fetch"}, "unexpected argument '-c' found", "tool [OPTIONS] <COMMAND>"},
      {{"fetch", "--version"},
       "unexpected argument '--version' found\n\n  tip: a similar argument exists: '--verbose'",
       "tool fetch [OPTIONS]"},
      {{"fetch", "extra"}, "unexpected argument 'extra' found", "tool fetch [OPTIONS]"},
      {{"wipe", "all", "cache"},
       "unexpected argument 'cache' found",
       "tool wipe [OPTIONS] [TARGET]"},
      {{"wipe", "-x"},
       "unexpected argument '-x' found\n\n  tip: to pass '-x' as a value, use '-- -x'",
       "tool wipe [OPTIONS] [TARGET]"},
      {{"wipe", "--", "-x"},
       "invalid value '-x' for '[TARGET]'\n  [possible values: cache, all]",
       "tool wipe [OPTIONS] [TARGET]"},
      {{"fet"},
       "unrecognized subcommand 'fet'\n\n  tip: a similar subcommand exists: 'fetch'",
       "tool [OPTIONS] <COMMAND>"},
      {{"setup", "migrat"},
       "unrecognized subcommand 'migrat'\n\n  tip: a similar subcommand exists: 'migrate'",
       "tool setup [OPTIONS] [COMMAND]"},
      {{"zz\xff"}, "unrecognized subcommand 'zz\xef\xbf\xbd'", "tool [OPTIONS] <COMMAND>"},
      {{"fetch", "--quiet=yes"},
       "unexpected value 'yes' for '--quiet' found; no more were expected",
       "tool fetch --quiet"},
      {{"fetch", "--label", "a", "--label", "b"},
       "the argument '--label <TEXT>' cannot be used multiple times",
       "tool fetch [OPTIONS]"},
      {{"fetch", "--quiet", "--quiet"},
       "the argument '--quiet' cannot be used multiple times",
       "tool fetch [OPTIONS]"},
      {{"fetch", "--label"},
       "a value is required for '--label <TEXT>' but none was supplied",
       "tool fetch [OPTIONS]"},
      {{"fetch", "--label", "-x"},
       "a value is required for '--label <TEXT>' but none was supplied\n\n"
       "  tip: to pass '-x' as a value, use '--label=-x'",
       "tool fetch [OPTIONS]"},
      {{"fetch", "--file="},
       "a value is required for '--file <PATH>' but none was supplied",
       "tool fetch [OPTIONS]"},
      {{"fetch", "--mode", "FAST"},
       "invalid value 'FAST' for '--mode <MODE>'\n  [possible values: fast, slow]",
       "tool fetch [OPTIONS]"},
      {{"fetch", "--mode", "quick\xff"},
       "invalid value 'quick\xef\xbf\xbd' for '--mode <MODE>'\n  [possible values: fast, slow]",
       "tool fetch [OPTIONS]"},
      {{"fetch", "--mode="},
       "a value is required for '--mode <MODE>' but none was supplied\n"
       "  [possible values: fast, slow]",
       "tool fetch [OPTIONS]"},
      {{"wipe", "Cache"},
       "invalid value 'Cache' for '[TARGET]'\n  [possible values: cache, all]\n\n"
       "  tip: a similar value exists: 'cache'",
       "tool wipe [OPTIONS] [TARGET]"},
      {{"fetch", "--count", "0"},
       "invalid value '0' for '--count <N>': zero is not allowed",
       "tool fetch [OPTIONS]"},
      {{"fetch", "--count="},
       "invalid value '' for '--count <N>': not a number from 1 to 99",
       "tool fetch [OPTIONS]"},
      {{"fetch", "--count", "1\xff"},
       "invalid UTF-8 was detected in one or more arguments",
       "tool fetch [OPTIONS]"},
      {{"fetch", "--label", "\xc3"},
       "invalid UTF-8 was detected in one or more arguments",
       "tool fetch [OPTIONS]"},
      {{"fetch", "--quiet", "--verbose"},
       "the argument '--quiet' cannot be used with '--verbose'",
       "tool fetch --quiet"},
      {{"fetch", "--verbose", "--label", "x", "--quiet"},
       "the argument '--verbose' cannot be used with '--quiet'",
       "tool fetch --verbose --label <TEXT>"},
      {{"fetch", "--stdin", "--file", "f"},
       "the argument '--stdin' cannot be used with '--file <PATH>'",
       "tool fetch --stdin"},
      {{"fetch", "--file", "f", "--inline", "x", "--stdin"},
       "the argument '--file <PATH>' cannot be used with:\n  --inline <TEXT>\n  --stdin",
       "tool fetch --file <PATH>"},
      {{"fetch", "--from", "old"},
       "the following required arguments were not provided:\n  <--file <PATH>|--inline "
       "<TEXT>|--stdin>",
       "tool fetch --from <PATH> <--file <PATH>|--inline <TEXT>|--stdin>"},
      {{"remote", "--config", "c"},
       "'tool remote' requires a subcommand but one was not provided\n"
       "  [subcommands: add, remove, help]",
       "tool remote [OPTIONS] <COMMAND>"},
      {{"--config", "c"},
       "'tool' requires a subcommand but one was not provided\n"
       "  [subcommands: fetch, remote, setup, help]",
       "tool [OPTIONS] <COMMAND>"},
      {{"help", "nope"}, "unrecognized subcommand 'nope'", "tool [OPTIONS] <COMMAND>"},
      {{"remote", "help", "add", "x"}, "unrecognized subcommand 'x'", "tool remote add [OPTIONS]"},
  };
  for (const ErrorCase& c : cases) {
    auto m = run(c.args);
    ASSERT_FALSE(m.has_value()) << c.args.front();
    const Outcome& o = m.error();
    // Every usage error goes to standard error with status 2, framed by "error: ", the usage line
    // and the pointer to --help.
    EXPECT_EQ(o.stream, Stream::Stderr);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.text, "error: " + c.message + "\n\nUsage: " + c.usage +
                          "\n\nFor more information, try '--help'.\n");
  }
}

TEST(CliParse, ConflictsAndRequirementsComeAfterValueErrors) {
  // Values are read as they come; relations between arguments are checked once all are read.
  auto m = run({"fetch", "--quiet", "--verbose", "--count", "0"});
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(first_line(m.error().text),
            "error: invalid value '0' for '--count <N>': zero is not allowed");
  // A single member of the group source, here --stdin, satisfies --from's need.
  auto ok = run({"fetch", "--from", "old", "--stdin"});
  EXPECT_TRUE(ok.has_value()) << ok.error().text;
}

TEST(CliHelp, HelpAndVersionGoToStandardOutput) {
  // Version and help come back as an Outcome though they are no errors, to be printed on standard
  // output with status 0.
  const Outcome version = run({"-V"}).error();
  EXPECT_EQ(version.text, "tool 1.2.3\n");
  EXPECT_EQ(version.stream, Stream::Stdout);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(run({"--version"}).error().text, "tool 1.2.3\n");

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"help"}, {"fetch", "-h"}, {"remote", "add", "--help"}}) {
    auto m = run(args);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().stream, Stream::Stdout) << args.back();
    EXPECT_EQ(m.error().status, 0);
  }
  // Help is answered as soon as it is met, before later arguments are looked at.
  EXPECT_EQ(run({"fetch", "--help", "--nope"}).error().status, 0);
}

TEST(CliHelp, NoArgumentAtAllShowsHelpAsAUsageError) {
  const Outcome top = run({}).error();
  EXPECT_EQ(top.stream, Stream::Stderr);
  EXPECT_EQ(top.status, 2);
  EXPECT_EQ(top.text, run({"-h"}).error().text);

  // Globals given before the subcommand are not arguments of the subcommand.
  const Outcome remote = run({"--config", "c", "remote"}).error();
  EXPECT_EQ(remote.stream, Stream::Stderr);
  EXPECT_EQ(remote.status, 2);
  // By contrast, "remote --config c" is a missing-subcommand error, as an error case shows.
  EXPECT_EQ(remote.text, run({"remote", "-h"}).error().text);
}

TEST(CliHelp, HelpSubcommandShowsTheLongHelpOfTheNamedCommand) {
  EXPECT_EQ(run({"help", "fetch"}).error().text, run({"fetch", "--help"}).error().text);
  EXPECT_EQ(run({"remote", "help", "add"}).error().text,
            run({"remote", "add", "--help"}).error().text);
  EXPECT_EQ(run({"help", "remote", "add"}).error().text, run({"remote", "add", "-h"}).error().text);
  // wipe is hidden from lists but still has help pages.
  EXPECT_EQ(run({"help", "wipe"}).error().text, run({"wipe", "--help"}).error().text);
  EXPECT_EQ(run({"help"}).error().text, run({"--help"}).error().text);
  // The help subcommand documents itself, with an optional COMMAND argument that may repeat.
  EXPECT_EQ(run({"help", "help"}).error().text,
            "Print this message or the help of the given subcommand(s)\n\n"
            "Usage: tool help [COMMAND]...\n\n"
            "Arguments:\n"
            "  [COMMAND]...  Print help for the subcommand(s)\n");
  // Commands without subcommands have no help subcommand.
  EXPECT_EQ(first_line(run({"fetch", "help"}).error().text),
            "error: unexpected argument 'help' found");
}

TEST(CliHelp, ProgramPageListsVisibleCommandsAndGlobalOptions) {
  // wipe is hidden, so it is absent; the built-in help subcommand comes last; --config has no
  // short form, so it is padded to line up with --help and --version.
  EXPECT_EQ(run({"-h"}).error().text,
            "Tool - fetch things\n"
            "\n"
            "Usage: tool [OPTIONS] <COMMAND>\n"
            "\n"
            "Commands:\n"
            "  fetch   Fetch a thing\n"
            "  remote  Manage remotes\n"
            "  setup   Set up\n"
            "  help    Print this message or the help of the given subcommand(s)\n"
            "\n"
            "Options:\n"
            "      --config <FILE>  The configuration file\n"
            "  -h, --help           Print help\n"
            "  -V, --version        Print version\n");
}

TEST(CliHelp, ShortAndLongPagesOfACommandWithPossibleValues) {
  EXPECT_EQ(run({"wipe", "-h"}).error().text,
            "Delete state\n"
            "\n"
            "Usage: tool wipe [OPTIONS] [TARGET]\n"
            "\n"
            "Arguments:\n"
            "  [TARGET]  What to delete [possible values: cache, all]\n"
            "\n"
            "Options:\n"
            "      --config <FILE>  The configuration file\n"
            "  -h, --help           Print help (see more with '--help')\n");
  // The long page uses long_about, puts each help text on its own line indented 10 spaces, lists
  // every possible value with its description padded to the longest name, and separates entries by
  // blank lines.
  EXPECT_EQ(run({"wipe", "--help"}).error().text,
            "Delete state.\n"
            "\n"
            "On purpose only.\n"
            "\n"
            "Usage: tool wipe [OPTIONS] [TARGET]\n"
            "\n"
            "Arguments:\n"
            "  [TARGET]\n"
            "          What to delete\n"
            "\n"
            "          Possible values:\n"
            "          - cache: Downloaded files\n"
            "          - all:   Everything\n"
            "\n"
            "Options:\n"
            "      --config <FILE>\n"
            "          The configuration file\n"
            "\n"
            "  -h, --help\n"
            "          Print help (see a summary with '-h')\n");
}

TEST(CliHelp, LongTextsWrapAtOneHundredColumns) {
  const std::string sentence =
      "Every word of this rather long help text must stay within the width of the page, and lines "
      "that are broken go on under the start of the text.";
  const Command command = Command("wide").arg(Arg::flag("flag").help(sentence));
  const std::vector<std::string> args{"wide", "-h"};
  const std::string page = parse(command, args).error().text;
  // The page ends with a newline, so each find hits and every line, indentation included, is
  // measured.
  for (std::size_t start = 0; start < page.size();) {
    const std::size_t end = page.find('\n', start);
    EXPECT_LE(end - start, 100u) << page.substr(start, end - start);
    start = end + 1;
  }
  EXPECT_NE(page.find("\n      --flag  Every word"), std::string::npos) << page;
  // Continuation lines start at column 14, where the help text began: 6 spaces, the 6 characters
  // of --flag and 2 spaces.
  EXPECT_NE(page.find("and\n              lines that"), std::string::npos) << page;
}

TEST(CliParse, UsageLinesShowTheFileNameTheProgramWasRunAs) {
  const std::vector<std::string> args{"./bin/other-name", "--nope"};
  // Only the file name of argv[0] is shown, not its directory.
  const std::string text = parse(tool(), args).error().text;
  EXPECT_NE(text.find("\nUsage: other-name [OPTIONS] <COMMAND>\n"), std::string::npos) << text;
  // The version line names the program itself.
  const std::vector<std::string> version{"./bin/other-name", "-V"};
  EXPECT_EQ(parse(tool(), version).error().text, "tool 1.2.3\n");
}

TEST(CliParseOrExit, PrintsAndExitsWithTheOutcomeStatus) {
  const char* const usage_error[] = {"tool", "--nope"};
  // Death tests run parse_or_exit in a child process and match the third argument against what the
  // child writes to standard error; an empty pattern matches anything. The 2 is the length of the
  // argument array.
  EXPECT_EXIT(parse_or_exit(tool(), 2, usage_error), ::testing::ExitedWithCode(2),
              "error: unexpected argument '--nope' found");
  const char* const version[] = {"tool", "-V"};
  EXPECT_EXIT(parse_or_exit(tool(), 2, version), ::testing::ExitedWithCode(0), "");
  const char* const fine[] = {"tool", "setup"};
  // When parsing succeeds the Matches are returned and nothing exits.
  EXPECT_EQ(parse_or_exit(tool(), 2, fine).subcommand_name(), "setup");
}

}  // namespace
}  // namespace support::cli
