#include "terminal.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "support/text.hpp"

namespace support::prompt::detail {

namespace {

// How long the bytes of one key sequence may lie apart. A lone Escape is told from the start of
// an arrow key's sequence by nothing following it within this time.
constexpr int kSequenceGapMs = 50;

constexpr std::size_t kFallbackColumns = 80;

Error io_error(int number) {
  return Error::Io{os::IoError::from_errno(number)};
}

struct Range {
  char32_t first;
  char32_t last;
};

constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <std::size_t N>
bool in(const Range (&ranges)[N], char32_t c) {
  for (const auto& range : ranges) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

std::string csi(std::size_t count, char command) {
  return fmt::format("\x1b[{}{}", count, command);
}

}  // namespace

std::size_t column_width(char32_t c) {
  if (in(kZeroWidth, c)) return 0;
  if (in(kWide, c)) return 2;
  return 1;
}

Line& Line::add(std::string_view text, std::string_view style) {
  const bool styled = colour_ && !style.empty() && !text.empty();
  if (styled) bytes_ += fmt::format("\x1b[{}m", style);
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = text::decode_utf8(text, i);
    if (!decoded.valid || is_control(decoded.code_point)) {
      text::append_utf8(bytes_, U'\uFFFD');
      width_ += 1;
    } else {
      bytes_.append(text.substr(i, decoded.length));
      width_ += column_width(decoded.code_point);
    }
    i += decoded.length;
  }
  if (styled) bytes_ += "\x1b[0m";
  return *this;
}

Session::~Session() {
  if (!started_) return;
  // Below an abandoned drawing, so that what is written next starts on a row of its own.
  // Nothing is left to report a failure to here.
  std::string out;
  if (drawn_ && !finished_) {
    if (bottom_row_ > cursor_row_) out += csi(bottom_row_ - cursor_row_, 'B');
    out += "\r\n";
  }
  if (cursor_hidden_) out += "\x1b[?25h";
  (void)write(out);
  (void)tcsetattr(terminal_.input, TCSANOW, &saved_);
}

std::expected<void, Error> Session::start(bool hide_cursor) {
  {
    // A signal that arrives meanwhile waits until the modes found here are registered and the
    // terminal is raw, so that the signal's thread puts back the right ones.
    const signals::Hold switching;
    if (tcgetattr(terminal_.input, &saved_) != 0) return std::unexpected(io_error(errno));
    restore_on_signal_.emplace(terminal_.input, saved_);
    termios raw = saved_;
    // Keys arrive one by one and unchanged: no line editing, echo or signals from the terminal
    // (Ctrl+C is read as a key), no CR-to-NL mapping or flow control; and what is drawn goes out
    // as written, line breaks included.
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(terminal_.input, TCSANOW, &raw) != 0) return std::unexpected(io_error(errno));
  }
  started_ = true;
  colour_ = os::is_terminal(terminal_.output);
  if (hide_cursor && colour_) {
    // Registered first: a signal may come as soon as the cursor is gone. The write stays outside
    // the Hold, since a terminal that takes no output would keep signals waiting.
    restore_on_signal_->show_cursor_on(terminal_.output);
    if (auto written = write("\x1b[?25l"); !written) return written;
    cursor_hidden_ = true;
  }
  return {};
}

std::expected<std::optional<unsigned char>, Error> Session::next_byte(int timeout_ms) {
  if (replay_) {
    replay_ = false;
    return last_byte_;
  }
  if (timeout_ms >= 0) {
    pollfd input{terminal_.input, POLLIN, 0};
    int ready = 0;
    while ((ready = poll(&input, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    if (ready < 0) return std::unexpected(io_error(errno));
    if (ready == 0) return std::nullopt;
  }
  // One byte at a time: what is typed ahead for the next question stays in the terminal.
  ssize_t count = 0;
  while ((count = ::read(terminal_.input, &last_byte_, 1)) < 0 && errno == EINTR) {
  }
  if (count < 0) return std::unexpected(io_error(errno));
  if (count == 0) {
    // In raw mode a terminal reads nothing only once it is hung up, and Linux says so by EIO or
    // by 0, depending on whether the read began before the hang-up or after it. The terminal
    // itself tells the two apart: a hung-up one refuses to give its mode.
    termios mode{};
    if (tcgetattr(terminal_.input, &mode) != 0) return std::unexpected(io_error(errno));
    return std::unexpected(Error::Eof{});
  }
  return last_byte_;
}

std::expected<Key, Error> Session::read_key() {
  const auto byte = next_byte(-1);
  if (!byte) return std::unexpected(byte.error());
  const unsigned char b = **byte;
  // A shell's emacs-mode control keys; those that move the cursor decode as the keys they stand
  // for, so that every question takes them as it takes those.
  switch (b) {
    case 0x01:  // Ctrl+A
      return Key{KeyCode::Home};
    case 0x02:  // Ctrl+B
      return Key{KeyCode::Left};
    case 0x03:
      return Key{KeyCode::Interrupt};
    case 0x04:
      return Key{KeyCode::EndOfTransmission};
    case 0x05:  // Ctrl+E
      return Key{KeyCode::End};
    case 0x06:  // Ctrl+F
      return Key{KeyCode::Right};
    case 0x08:
    case 0x7F:
      return Key{KeyCode::Backspace};
    case 0x0B:
      return Key{KeyCode::EraseToEnd};
    case 0x15:
      return Key{KeyCode::EraseToStart};
    case 0x17:
      return Key{KeyCode::EraseWordBefore};
    case '\r':
    case '\n':
      return Key{KeyCode::Enter};
    case 0x1B:
      return read_escape();
    default:
      break;
  }
  if (b < 0x20) return Key{KeyCode::Ignored};
  if (b < 0x80) return Key{KeyCode::Character, b};
  return read_utf8(b);
}

std::expected<Key, Error> Session::read_escape() {
  auto next = next_byte(kSequenceGapMs);
  if (!next) return std::unexpected(next.error());
  if (!*next) return Key{KeyCode::Escape};
  const unsigned char introducer = **next;
  if (introducer == 0x1B) {
    // Escape pressed twice: the second starts a key of its own.
    unread_byte();
    return Key{KeyCode::Escape};
  }
  if (introducer != '[' && introducer != 'O') return Key{KeyCode::Ignored};  // Alt and a key

  // CSI: parameter and intermediate bytes, then one final byte. SS3 ("ESC O"): one final byte.
  std::string parameters;
  for (;;) {
    next = next_byte(kSequenceGapMs);
    if (!next) return std::unexpected(next.error());
    if (!*next) return Key{KeyCode::Ignored};
    const unsigned char b = **next;
    if (introducer == '[' && b >= 0x20 && b <= 0x3F) {
      parameters += static_cast<char>(b);
      continue;
    }
    switch (b) {
      case 'A':
        return Key{KeyCode::Up};
      case 'B':
        return Key{KeyCode::Down};
      case 'C':
        return Key{KeyCode::Right};
      case 'D':
        return Key{KeyCode::Left};
      case 'H':
        return Key{KeyCode::Home};
      case 'F':
        return Key{KeyCode::End};
      case '~':
        if (parameters == "1" || parameters == "7") return Key{KeyCode::Home};
        if (parameters == "4" || parameters == "8") return Key{KeyCode::End};
        if (parameters == "3") return Key{KeyCode::Delete};
        return Key{KeyCode::Ignored};
      default:
        return Key{KeyCode::Ignored};
    }
  }
}

std::expected<Key, Error> Session::read_utf8(unsigned char first) {
  std::size_t length = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
  } else {
    return Key{KeyCode::Ignored};
  }
  std::string sequence(1, static_cast<char>(first));
  while (sequence.size() < length) {
    const auto next = next_byte(-1);
    if (!next) return std::unexpected(next.error());
    const unsigned char b = **next;
    if ((b & 0xC0) != 0x80) {
      unread_byte();  // the start of the next key
      return Key{KeyCode::Ignored};
    }
    sequence += static_cast<char>(b);
  }
  const auto decoded = text::decode_utf8(sequence, 0);
  if (!decoded.valid || is_control(decoded.code_point)) return Key{KeyCode::Ignored};
  return Key{KeyCode::Character, decoded.code_point};
}

std::expected<void, Error> Session::write(std::string_view bytes) const {
  if (auto written = os::write_all(terminal_.output, bytes); !written) {
    return std::unexpected(Error(Error::Io{std::move(written.error())}));
  }
  return {};
}

std::size_t Session::columns() const {
  for (const int fd : {terminal_.output, terminal_.input}) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  }
  return kFallbackColumns;
}

std::expected<void, Error> Session::draw(const std::vector<Line>& lines, std::size_t cursor_line,
                                         std::size_t cursor_column) {
  const std::size_t width = columns();
  std::string out;
  if (cursor_row_ > 0) out += csi(cursor_row_, 'A');
  out += "\r\x1b[J";
  std::size_t row = 0;
  std::size_t target_row = 0;
  std::size_t target_column = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      out += "\r\n";
      ++row;
    }
    const std::size_t first_row = row;
    out += lines[i].bytes();
    // A row filled to the last column leaves the cursor waiting there; a line break puts it
    // where a following character would go, at the start of the next row.
    const std::size_t shown = lines[i].width();
    if (shown > 0 && shown % width == 0) out += "\r\n";
    row = first_row + shown / width;
    if (i == cursor_line) {
      target_row = first_row + cursor_column / width;
      target_column = cursor_column % width;
    }
  }
  bottom_row_ = row;
  drawn_ = true;
  if (row > target_row) out += csi(row - target_row, 'A');
  out += '\r';
  if (target_column > 0) out += csi(target_column, 'C');
  cursor_row_ = target_row;
  return write(out);
}

std::expected<void, Error> Session::finish(const Line& line) {
  std::string out;
  if (cursor_row_ > 0) out += csi(cursor_row_, 'A');
  out += "\r\x1b[J";
  out += line.bytes();
  out += "\r\n";
  cursor_row_ = 0;
  bottom_row_ = 0;
  finished_ = true;
  return write(out);
}

}  // namespace support::prompt::detail
