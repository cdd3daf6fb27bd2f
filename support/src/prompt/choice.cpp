/*
 * Asks the user to pick one of a fixed list of labels, redrawing the question and the list in
 * place after each key. ask opens a raw-mode Session and draws the question row with one row per
 * label below it, marking and styling the selected label. It then reads one key per loop. Up/Down,
 * Home/End and j/k move the selection. Enter echoes the chosen label on the question row and
 * returns its index and text. Ctrl+C, Escape and Ctrl+D end the question with an error.
 */
#include <algorithm>

#include "line.hpp"
#include "support/prompt.hpp"

namespace support::prompt {

Choice::Choice(std::string name, std::string message, std::vector<std::string> labels)
    : name_(std::move(name)), message_(std::move(message)), labels_(std::move(labels)) {}

// Any index is accepted here; ask clamps it to the last label, so with three labels an index of 7
// starts on label 2.
Choice& Choice::with_selected(std::size_t index) {
  selected_ = index;
  return *this;
}

std::expected<Item, Error> Choice::ask(Terminal terminal) const {
  // With no labels there is nothing to select and labels_.size() - 1 would wrap, so this is
  // refused before the terminal is touched.
  if (labels_.empty()) {
    return std::unexpected(Error::Io{
        os::IoError::custom(os::ErrorKind::InvalidInput, "there is nothing to choose from")});
  }
  detail::Session session(terminal);
  if (auto started = session.start(true); !started) return std::unexpected(started.error());
  std::size_t selected = std::min(selected_, labels_.size() - 1);
  for (;;) {
    std::vector<detail::Line> lines{detail::question_line(session, message_)};
    for (std::size_t i = 0; i < labels_.size(); ++i) {
      detail::Line row = session.line();
      if (i == selected) {
        row.add("> " + labels_[i], detail::style::kAnswer);
      } else {
        row.add("  " + labels_[i]);
      }
      lines.push_back(std::move(row));
    }
    // Row 0 is the question, so label i sits on row i + 1; the cursor goes to column 0 of the
    // selected row.
    if (auto drawn = session.draw(lines, selected + 1, 0); !drawn) {
      return std::unexpected(drawn.error());
    }

    const auto key = session.read_key();
    if (!key) return std::unexpected(key.error());
    switch (key->code) {
      case detail::KeyCode::Interrupt:
        return std::unexpected(Error::Interrupted{});
      case detail::KeyCode::Escape:
        return std::unexpected(Error::Aborted{});
      case detail::KeyCode::EndOfTransmission:
        return std::unexpected(Error::Eof{});
      case detail::KeyCode::Up:
        // Moves stop at the first and last labels rather than wrapping around.
        if (selected > 0) --selected;
        break;
      case detail::KeyCode::Down:
        if (selected + 1 < labels_.size()) ++selected;
        break;
      case detail::KeyCode::Home:
        selected = 0;
        break;
      case detail::KeyCode::End:
        selected = labels_.size() - 1;
        break;
      case detail::KeyCode::Character:
        // The keys k and j move like Up and Down; every other character is ignored.
        if (key->character == U'k' && selected > 0) --selected;
        if (key->character == U'j' && selected + 1 < labels_.size()) ++selected;
        break;
      case detail::KeyCode::Enter: {
        detail::Line echo = detail::question_line(session, message_);
        echo.add(labels_[selected], detail::style::kAnswer);
        if (auto finished = session.finish(echo); !finished) {
          return std::unexpected(finished.error());
        }
        return Item{selected, labels_[selected]};
      }
      default:
        break;
    }
  }
}

}  // namespace support::prompt
