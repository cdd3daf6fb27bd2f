#pragma once

#include <unistd.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/error.hpp"
#include "support/os.hpp"

// Inline questions on a terminal: a text with a default and checks, a choice from a list, and
// yes or no. Each question puts the input terminal into raw mode while it is open and gives the
// terminal back as it found it on every way out.
namespace support::prompt {

// The cases of Error.
struct ErrorCases {
  // The terminal could not be read, written or set up; also when the input is no terminal.
  struct Io {
    os::IoError error;
  };
  struct Interrupted {};  // Ctrl+C
  struct Eof {};          // the input ended, or Ctrl+D on an empty line
  struct Aborted {};      // Escape
  using Kind = std::variant<Io, Interrupted, Eof, Aborted>;
};

// Why a question ended without an answer.
class Error : public support::error::Cases<ErrorCases> {
 public:
  using Cases::Cases;

  // "IoError: " and the system's error text, "CTRL+C", "EOF" or "ESC".
  std::string message() const;
  // "IoError(IoError { ... })", "Interrupted", "Eof" or "Aborted".
  std::string debug() const;
  // The operating-system error of Io; null for the other kinds.
  const os::IoError* source() const;
};

// Where a question is asked: the input must be a terminal; colours only when the output is one.
struct Terminal {
  int input = STDIN_FILENO;
  int output = STDOUT_FILENO;
};

// Run on a submitted text: the message to show while the question stays open, none to accept.
using SubmitCheck = std::function<std::optional<std::string>(std::string_view)>;
// Run after each change of the typed text; a failing text is drawn in a warning colour.
using KeystrokeCheck = std::function<bool(std::string_view)>;

// One line of text, edited as at a shell: left/right (Ctrl+B/Ctrl+F), home/end (Ctrl+A/Ctrl+E),
// backspace, delete (Ctrl+D on a line that is not empty), Ctrl+U and Ctrl+K to erase to the start
// or the end, and Ctrl+W to erase the word before the cursor.
class Text {
 public:
  // The name identifies the question to the program; it is never shown.
  Text(std::string name, std::string message);

  // Shown as a hint and returned (after the submit check) for an empty line. An empty text
  // means no default.
  Text& with_default(std::string text);
  Text& with_submit_check(SubmitCheck check);
  Text& with_keystroke_check(KeystrokeCheck check);

  const std::string& name() const { return name_; }
  std::expected<std::string, Error> ask(Terminal terminal = {}) const;

 private:
  std::string name_;
  std::string message_;
  std::optional<std::string> default_;
  SubmitCheck submit_check_;
  KeystrokeCheck keystroke_check_;
};

// The chosen entry of a Choice.
struct Item {
  std::size_t index;
  std::string label;

  friend bool operator==(const Item&, const Item&) = default;
};

// One entry from a list, chosen with up/down (or k/j) and enter.
class Choice {
 public:
  Choice(std::string name, std::string message, std::vector<std::string> labels);

  // The entry marked when the question opens; the first unless told.
  Choice& with_selected(std::size_t index);

  const std::string& name() const { return name_; }
  // An empty list is an error of kind Io (invalid input): there is nothing to choose.
  std::expected<Item, Error> ask(Terminal terminal = {}) const;

 private:
  std::string name_;
  std::string message_;
  std::vector<std::string> labels_;
  std::size_t selected_ = 0;
};

// Yes or no, typed as y/yes or n/no in either case; enter alone takes the default.
class Confirm {
 public:
  Confirm(std::string name, std::string message, bool default_answer);

  const std::string& name() const { return name_; }
  std::expected<bool, Error> ask(Terminal terminal = {}) const;

 private:
  std::string name_;
  std::string message_;
  bool default_;
};

}  // namespace support::prompt
