#pragma once

#include <termios.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/prompt.hpp"
#include "support/signals.hpp"

// What every question shares: the terminal in raw mode, keys decoded from its input, and the
// drawing of the question's rows in place.
namespace support::prompt::detail {

enum class KeyCode {
  Character,
  Enter,
  Backspace,
  Delete,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  EraseToStart,       // Ctrl+U
  EraseToEnd,         // Ctrl+K
  EraseWordBefore,    // Ctrl+W
  Interrupt,          // Ctrl+C
  EndOfTransmission,  // Ctrl+D
  Escape,
  Ignored,  // a control character or sequence that no question uses
};

struct Key {
  KeyCode code;
  char32_t character = 0;  // for Character: a printable code point
};

// Columns a code point takes on a terminal: 0 for combining marks, 2 for wide East Asian
// characters and emoji, 1 otherwise.
std::size_t column_width(char32_t c);

// One row of a drawing as bytes for the terminal and the columns it shows.
class Line {
 public:
  explicit Line(bool colour) : colour_(colour) {}

  // Appends `text`, drawn with the SGR parameters `style` (e.g. "1;32") when colours are on.
  // Control characters and bytes that are not UTF-8 show as U+FFFD, so that nothing in a
  // message or an answer can move the cursor.
  Line& add(std::string_view text, std::string_view style = {});

  const std::string& bytes() const { return bytes_; }
  std::size_t width() const { return width_; }

 private:
  bool colour_;
  std::string bytes_;
  std::size_t width_ = 0;
};

// SGR styles of the drawing.
namespace style {
inline constexpr std::string_view kMark = "1;32";
inline constexpr std::string_view kMessage = "1";
inline constexpr std::string_view kHint = "2";
inline constexpr std::string_view kAnswer = "36";
inline constexpr std::string_view kWarning = "33";
inline constexpr std::string_view kError = "31";
}  // namespace style

// One open question's hold on the terminal. `start` saves the input's mode and switches it to
// raw; the destructor puts back the saved mode, shows the cursor again and leaves the cursor
// below whatever was drawn, whichever way the question ends. A SIGINT, SIGTERM or SIGHUP that
// ends the process meanwhile puts back the mode and the cursor too (support/signals.hpp).
class Session {
 public:
  explicit Session(Terminal terminal) : terminal_(terminal) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  std::expected<void, Error> start(bool hide_cursor);

  bool colour() const { return colour_; }
  Line line() const { return Line(colour_); }

  std::expected<Key, Error> read_key();

  // Replaces the rows drawn so far with `lines` and puts the cursor at the column
  // `cursor_column` (in columns from the start) of line `cursor_line`.
  std::expected<void, Error> draw(const std::vector<Line>& lines, std::size_t cursor_line,
                                  std::size_t cursor_column);
  // Replaces the rows drawn so far with `line` and moves to the next row: the question is over.
  std::expected<void, Error> finish(const Line& line);

 private:
  // The next input byte; none when `timeout_ms` (not negative) passes without one.
  std::expected<std::optional<unsigned char>, Error> next_byte(int timeout_ms);
  // Gives back the byte that next_byte has just returned.
  void unread_byte() { replay_ = true; }
  std::expected<Key, Error> read_escape();
  std::expected<Key, Error> read_utf8(unsigned char first);
  std::expected<void, Error> write(std::string_view bytes) const;
  std::size_t columns() const;

  Terminal terminal_;
  bool started_ = false;
  bool cursor_hidden_ = false;
  bool drawn_ = false;
  bool finished_ = false;
  bool colour_ = false;
  termios saved_{};
  // The saved modes, for a signal that ends the process while the question is open.
  std::optional<signals::TerminalRestore> restore_on_signal_;
  unsigned char last_byte_ = 0;
  bool replay_ = false;
  std::size_t cursor_row_ = 0;  // rows between the first drawn row and the cursor
  std::size_t bottom_row_ = 0;  // rows between the first drawn row and the last
};

}  // namespace support::prompt::detail
