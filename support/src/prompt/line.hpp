#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "terminal.hpp"

namespace support::prompt::detail {

// The text being typed and the cursor in it, in characters.
class LineEditor {
 public:
  // Applies an editing key; true when the text changed.
  bool apply(const Key& key);

  bool empty() const { return characters_.empty(); }
  std::string text() const;
  // Columns from the start of the text to the cursor.
  std::size_t cursor_columns() const;

 private:
  // Erases from `start` to the cursor; true when there was something to erase.
  bool erase(std::size_t start);

  std::u32string characters_;
  std::size_t cursor_ = 0;
};

// A question answered with one typed line.
struct LineQuestion {
  std::string_view message;
  std::string_view hint;  // shown after the message, e.g. a default; may be empty
  // The typed text's colour: the warning colour while this fails. May be empty.
  const KeystrokeCheck* keystroke_check = nullptr;
  // Given the submitted line: the answer to echo once the question is closed, or the message
  // to show while it stays open.
  std::function<std::expected<std::string, std::string>(std::string_view)> submit;
};

// Asks until a line is accepted; gives the echoed answer.
std::expected<std::string, Error> ask_line(Terminal terminal, const LineQuestion& question);

// The first row of every question: "? " and the message.
Line question_line(const Session& session, std::string_view message);

}  // namespace support::prompt::detail
