/*
 * Implements the line editor and the loop shared by questions answered with a typed line. ask_line
 * puts the terminal in raw mode through a Session. It redraws the question, the hint and the typed
 * text after each key, and colours the text as a warning while the keystroke check fails.
 * LineEditor turns editing keys into changes of its code-point buffer and cursor. On Enter, the
 * question's submit callback either accepts the text, which is echoed and returned, or gives a
 * refusal that is shown below the line until the text changes.
 */
#include "line.hpp"

#include "support/text.hpp"

namespace support::prompt::detail {

// Returns true only when characters_ changed; cursor moves return false, so ask_line keeps a shown
// refusal.
bool LineEditor::apply(const Key& key) {
  switch (key.code) {
    case KeyCode::Character:
      // Inserts at the cursor and steps past it: with "ac" and the cursor at 1, typing b gives
      // "abc" with the cursor at 2.
      characters_.insert(cursor_++, 1, key.character);
      return true;
    case KeyCode::Backspace:
      // Backspace at the start and Delete at the end change nothing and report so.
      if (cursor_ == 0) return false;
      characters_.erase(--cursor_, 1);
      return true;
    case KeyCode::Delete:
      if (cursor_ == characters_.size()) return false;
      characters_.erase(cursor_, 1);
      return true;
    case KeyCode::Left:
      if (cursor_ > 0) --cursor_;
      return false;
    case KeyCode::Right:
      if (cursor_ < characters_.size()) ++cursor_;
      return false;
    case KeyCode::Home:
      cursor_ = 0;
      return false;
    case KeyCode::End:
      cursor_ = characters_.size();
      return false;
    case KeyCode::EraseToStart:
      return erase(0);
    case KeyCode::EraseToEnd:
      if (cursor_ == characters_.size()) return false;
      characters_.erase(cursor_);
      return true;
    case KeyCode::EraseWordBefore: {
      // As a shell's Ctrl+W: the white space before the cursor, then the word up to the white
      // space before it. White space is what trimming an answer removes.
      std::size_t start = cursor_;
      // For "git commit  " with the cursor at 12, this loop stops at 10 and the next at 4, so
      // "commit  " is erased.
      while (start > 0 && text::is_white_space(characters_[start - 1]))
        --start;
      while (start > 0 && !text::is_white_space(characters_[start - 1]))
        --start;
      return erase(start);
    }
    default:
      return false;
  }
}

bool LineEditor::erase(std::size_t start) {
  // start is never past the cursor, since callers pass 0 or a position found by walking back from
  // it.
  if (start == cursor_) return false;
  characters_.erase(start, cursor_ - start);
  cursor_ = start;
  return true;
}

std::string LineEditor::text() const {
  std::string out;
  // Code points are kept as UTF-32 so the cursor moves by whole characters; they are encoded back
  // to UTF-8 here.
  for (const char32_t c : characters_)
    text::append_utf8(out, c);
  return out;
}

std::size_t LineEditor::cursor_columns() const {
  std::size_t columns = 0;
  // Display widths are summed rather than characters counted, so two wide characters before the
  // cursor put it 4 columns in.
  for (std::size_t i = 0; i < cursor_; ++i)
    columns += column_width(characters_[i]);
  return columns;
}

Line question_line(const Session& session, std::string_view message) {
  Line line = session.line();
  line.add("?", style::kMark).add(" ").add(message, style::kMessage).add(" ");
  return line;
}

namespace {

// Each row of a message that may span several.
void add_rows(const Session& session, std::string_view message, std::vector<Line>& lines) {
  // Each newline starts a separate row, because Line::add would show a newline as U+FFFD; a
  // message without one gives a single row.
  for (;;) {
    const auto end = message.find('\n');
    Line row = session.line();
    row.add(message.substr(0, end), style::kError);
    lines.push_back(std::move(row));
    if (end == std::string_view::npos) return;
    message.remove_prefix(end + 1);
  }
}

}  // namespace

std::expected<std::string, Error> ask_line(Terminal terminal, const LineQuestion& question) {
  Session session(terminal);
  if (auto started = session.start(false); !started) return std::unexpected(started.error());
  LineEditor editor;
  std::optional<std::string> refusal;
  for (;;) {
    std::vector<Line> lines{question_line(session, question.message)};
    if (!question.hint.empty()) lines[0].add(question.hint, style::kHint).add(" ");
    // The cursor column is taken before the typed text is added: the question and hint widths,
    // plus the columns up to the cursor.
    const std::size_t cursor_column = lines[0].width() + editor.cursor_columns();
    const std::string typed = editor.text();
    // The check applies only when both the pointer and the function it points to are set; empty
    // text is never marked.
    const bool failing = !typed.empty() && question.keystroke_check != nullptr &&
                         *question.keystroke_check && !(*question.keystroke_check)(typed);
    lines[0].add(typed, failing ? style::kWarning : std::string_view{});
    if (refusal) add_rows(session, *refusal, lines);
    if (auto drawn = session.draw(lines, 0, cursor_column); !drawn) {
      return std::unexpected(drawn.error());
    }

    const auto key = session.read_key();
    if (!key) return std::unexpected(key.error());
    switch (key->code) {
      case KeyCode::Interrupt:
        return std::unexpected(Error::Interrupted{});
      case KeyCode::Escape:
        return std::unexpected(Error::Aborted{});
      case KeyCode::EndOfTransmission:
        // Ctrl+D ends the question only on an empty line; otherwise it deletes under the cursor
        // like Delete.
        if (editor.empty()) return std::unexpected(Error::Eof{});
        if (editor.apply(Key{KeyCode::Delete})) refusal.reset();
        break;
      case KeyCode::Enter: {
        auto answer = question.submit(typed);
        if (!answer) {
          // The text stays as typed so it can be corrected.
          refusal = std::move(answer.error());
          break;
        }
        Line echo = question_line(session, question.message);
        echo.add(*answer, style::kAnswer);
        if (auto finished = session.finish(echo); !finished) {
          return std::unexpected(finished.error());
        }
        return std::move(*answer);
      }
      default:
        // A changed text makes a shown refusal stale.
        if (editor.apply(*key)) refusal.reset();
        break;
    }
  }
}

}  // namespace support::prompt::detail
