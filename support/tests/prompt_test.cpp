/*
 * Drives the Text, Choice and Confirm questions through a real pseudo-terminal. Pty holds the
 * pair: a background thread collects everything written to the slave side into a buffer under a
 * mutex, while tests type keys into the master side. A typical test runs the question's ask in an
 * async task, waits until a piece of the drawing shows, types, then checks the answer and, through
 * ask, that the terminal mode was restored. Screen replays the collected output as a minimal
 * terminal to check wrapped rows and the cursor position.
 */
#include "support/prompt.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "support/text.hpp"
#include "test_support/hang_guard.hpp"

namespace support::prompt {
namespace {

using namespace std::chrono_literals;
using test_support::kHangGuard;

// Byte sequences a terminal sends for each key; typed into the master side, they reach the
// question as keystrokes.
constexpr std::string_view kUp = "\x1b[A";
constexpr std::string_view kDown = "\x1b[B";
constexpr std::string_view kRight = "\x1b[C";
constexpr std::string_view kLeft = "\x1b[D";
constexpr std::string_view kHome = "\x1b[H";
constexpr std::string_view kEnd = "\x1b[F";
constexpr std::string_view kDelete = "\x1b[3~";
constexpr std::string_view kBackspace = "\x7f";
constexpr std::string_view kCtrlA = "\x01";
constexpr std::string_view kCtrlB = "\x02";
constexpr std::string_view kCtrlC = "\x03";
constexpr std::string_view kCtrlD = "\x04";
constexpr std::string_view kCtrlE = "\x05";
constexpr std::string_view kCtrlF = "\x06";
constexpr std::string_view kCtrlK = "\x0b";
constexpr std::string_view kCtrlU = "\x15";
constexpr std::string_view kCtrlW = "\x17";
constexpr std::string_view kEscape = "\x1b";

// Joins key sequences and text into one string to type at once.
std::string keys(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto part : parts)
    out += part;
  return out;
}

// A pseudo-terminal in its initial (cooked) mode whose output is collected as it comes.
class Pty {
 public:
  // The terminal gets 24 rows and the given width, so questions that read the window size see
  // `columns`. The reader thread starts last because collect reads master_.
  explicit Pty(unsigned short columns = 80) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
      throw std::runtime_error(std::strerror(errno));
    }
    reader_ = std::thread([this] { collect(); });
  }
  // The reader is stopped and joined before the descriptors close, so it never reads a closed one.
  // master_ is -1 if hang_up already closed it.
  ~Pty() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }

  // The slave serves as both input and output of the questions.
  Terminal terminal() const { return {slave_, slave_}; }
  int slave() const { return slave_; }

  // On a short write, the ASSERT leaves only this function; the test goes on.
  void type(std::string_view keys) const {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Waits until `text` shows after what earlier calls found; a hang guard, not a time limit
  // of the behaviour under test.
  void wait_for(std::string_view text) {
    std::unique_lock lock(mutex_);
    // The search starts at mark_ and, on success, moves mark_ past the match, so waiting twice for
    // the same text needs a second occurrence. If the hang guard runs out, the failure shows the
    // whole output.
    const bool seen = changed_.wait_for(lock, kHangGuard, [&] {
      const auto found = output_.find(text, mark_);
      if (found == std::string::npos) return false;
      mark_ = found + text.size();
      return true;
    });
    if (!seen) ADD_FAILURE() << "never shown: " << text << "\nin: " << output_;
  }

  // What the questions wrote since the previous call.
  std::string output() {
    // The marker is written to the slave from this thread, so it reaches the buffer after whatever
    // the questions wrote before the call. Text up to the marker is taken, and the marker itself
    // is erased so it never shows in a later result.
    static constexpr std::string_view kMarker = "\x01--marker--\x01";
    if (::write(slave_, kMarker.data(), kMarker.size()) < 0) ADD_FAILURE() << "marker";
    wait_for(kMarker);
    std::lock_guard lock(mutex_);
    const std::size_t end = output_.rfind(kMarker);
    std::string out = output_.substr(taken_, end - taken_);
    output_.erase(end, kMarker.size());
    // The next output and the next wait_for both start where the marker was.
    mark_ = taken_ = end;
    return out;
  }

  // Waits until a question has switched the terminal to raw mode.
  void wait_for_raw_mode() const {
    // Polls the slave's mode every millisecond until canonical input is off; a failing tcgetattr
    // also ends the wait.
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    termios mode{};
    while (tcgetattr(slave_, &mode) == 0 && (mode.c_lflag & ICANON) != 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the terminal never went raw";
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  // Ends a question that would otherwise wait for ever: its next read fails.
  void hang_up() {
    // The reader is joined before the master closes, so it never reads a closed descriptor. The -1
    // tells the destructor that the master is already closed.
    stop_ = true;
    reader_.join();
    ::close(master_);
    master_ = -1;
  }

 private:
  void collect() {
    char buffer[1024];
    while (!stop_) {
      pollfd fd{master_, POLLIN, 0};
      // A 10 ms poll bounds how long stop_ takes to be noticed. Reads that fail or return nothing
      // are skipped rather than ending the loop.
      if (poll(&fd, 1, 10) <= 0) continue;
      const ssize_t count = ::read(master_, buffer, sizeof buffer);
      if (count <= 0) continue;
      std::lock_guard lock(mutex_);
      output_.append(buffer, static_cast<std::size_t>(count));
      // Wakes every wait_for so that each rechecks its text.
      changed_.notify_all();
    }
  }

  int master_ = -1;
  int slave_ = -1;
  // Atomic because the test thread sets it while the reader thread reads it.
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  std::size_t mark_ = 0;   // where wait_for looks from
  std::size_t taken_ = 0;  // where output starts
  std::thread reader_;
};

// Compares the mode flags and the control characters; other parts of termios are left out.
bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Asks `question` on the pty, types `typed` once `shown` is drawn, and checks that the
// terminal's mode afterwards is the one before.
template <class Question>
auto ask(Pty& pty, const Question& question, std::string_view shown, std::string_view typed) {
  // The mode is taken before the question starts, so a question that switches to raw mode and back
  // must leave it as it found it.
  termios before{};
  termios after{};
  EXPECT_EQ(tcgetattr(pty.slave(), &before), 0);
  auto answer = std::async(std::launch::async, [&] { return question.ask(pty.terminal()); });
  pty.wait_for(shown);
  pty.type(typed);
  // A question that never ends is cut off by hanging up, so get() below returns instead of
  // blocking the test for ever.
  if (answer.wait_for(kHangGuard) != std::future_status::ready) {
    ADD_FAILURE() << "the question did not end";
    pty.hang_up();
  }
  auto result = answer.get();
  EXPECT_EQ(tcgetattr(pty.slave(), &after), 0);
  EXPECT_TRUE(same_mode(before, after)) << "the terminal mode was not restored";
  return result;
}

// The output without SGR colour sequences.
std::string without_colours(const std::string& text) {
  // Drops SGR sequences: ESC and '[', then digits and semicolons, then 'm'.
  return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
}

// What a terminal of `columns` shows after the prompts' output: printable text with automatic
// wrapping (the cursor waits at the last column until the next character), CR, LF and the CSI
// sequences the prompts use; the screen grows downwards as needed.
class Screen {
 public:
  // Starts with one empty row and the cursor at its first column.
  explicit Screen(std::size_t columns) : columns_(columns), rows_(1) {}

  void feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      const char c = bytes[i];
      // After ESC '[', the parameters run up to the first letter, which is the command handed to
      // control.
      if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        std::size_t end = i + 2;
        while (end < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[end])))
          ++end;
        control(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end + 1;
        continue;
      }
      if (c == '\r') {
        column_ = 0;
        // CR returns to the first column and cancels a pending wrap; LF moves down without
        // changing the column.
        pending_wrap_ = false;
      } else if (c == '\n') {
        move_to(row_ + 1);
      } else {
        // Any other byte starts one UTF-8 character, which fills one cell whatever its width on a
        // real terminal.
        const auto decoded = text::decode_utf8(bytes, i);
        put(std::string(bytes.substr(i, decoded.length)));
        i += decoded.length;
        continue;
      }
      ++i;
    }
  }

  // The rows, each without trailing blanks, without trailing empty rows.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (const auto& row : rows_) {
      std::string line;
      for (const auto& cell : row)
        line += cell.empty() ? " " : cell;
      // For an all-blank row, find_last_not_of gives npos, and npos + 1 wraps to 0, which leaves
      // an empty string.
      out.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    }
    while (!out.empty() && out.back().empty())
      out.pop_back();
    return out;
  }
  std::pair<std::size_t, std::size_t> cursor() const { return {row_, column_}; }

 private:
  using Row = std::vector<std::string>;

  void move_to(std::size_t row) {
    row_ = row;
    // Rows are added as the cursor moves below the last one, so the screen only grows downwards.
    while (rows_.size() <= row_)
      rows_.emplace_back();
    pending_wrap_ = false;
  }

  void put(std::string cell) {
    // A character that follows one written in the last column first moves to the start of the next
    // row.
    if (pending_wrap_) {
      move_to(row_ + 1);
      column_ = 0;
    }
    Row& row = rows_[row_];
    if (row.size() <= column_) row.resize(column_ + 1);
    row[column_] = std::move(cell);
    // Writing in the last column leaves the cursor there with a wrap pending. So 20 characters on
    // a 20-column row leave the cursor at column 19 of that row.
    if (column_ + 1 == columns_) {
      pending_wrap_ = true;
    } else {
      ++column_;
    }
  }

  void control(std::string_view parameters, char command) {
    // A missing count means 1, as does a private sequence starting with '?', whose number is not a
    // count.
    const std::size_t n = parameters.empty() || parameters.front() == '?'
                              ? 1
                              : static_cast<std::size_t>(std::stoul(std::string(parameters)));
    switch (command) {
      case 'A':
        // Up stops at the top row.
        move_to(row_ >= n ? row_ - n : 0);
        break;
      case 'B':
        move_to(row_ + n);
        break;
      case 'C':
        // Right stops at the last column.
        column_ = std::min(column_ + n, columns_ - 1);
        pending_wrap_ = false;
        break;
      case 'J':
        // Erase to the end of the screen: the current row loses its cells from the cursor on, and
        // every row below is dropped.
        if (rows_[row_].size() > column_) rows_[row_].resize(column_);
        rows_.resize(row_ + 1);
        break;
      default:  // colours and cursor visibility change nothing here
        break;
    }
  }

  std::size_t columns_;
  std::vector<Row> rows_;
  std::size_t row_ = 0;
  std::size_t column_ = 0;
  bool pending_wrap_ = false;
};

// Each case types into a fresh pty and submits with CR or LF. Left stops at the start, so four
// Lefts then Right land after "a". Home and End work in three encodings, and cursor moves and
// deletions go by character rather than byte. An Escape followed by another byte is taken with it,
// so that "x" is never inserted. Bytes that form no UTF-8 character are dropped, while the
// following "(" stays.
TEST(PromptText, LineEditingKeys) {
  const struct {
    std::string typed;
    std::string answer;
  } cases[] = {
      {"hello\r", "hello"},
      {"hello\n", "hello"},
      {keys({"abc", kLeft, kLeft, "X\r"}), "aXbc"},
      {keys({"abc", kLeft, kLeft, kLeft, kLeft, kRight, "X\r"}), "aXbc"},
      {keys({"abc", kHome, "X", kEnd, "Y\r"}), "XabcY"},
      {keys({"abc", "\x1b[1~", "X", "\x1b[4~", "Y\r"}), "XabcY"},
      {keys({"abc", "\x1bOH", "X", "\x1bOF", "Y\r"}), "XabcY"},
      {keys({"abc", kCtrlA, "X", kCtrlE, "Y\r"}), "XabcY"},
      {keys({"ä€😀", kCtrlB, kCtrlB, "x\r"}), "äx€😀"},
      {keys({"ä€", kHome, kCtrlF, "x\r"}), "äx€"},
      {keys({"ab", kCtrlA, kCtrlB, "x", kCtrlE, kCtrlF, "y\r"}), "xaby"},  // stop at the ends
      {keys({"abc", kHome, kDelete, "\r"}), "bc"},
      {keys({"abc", kDelete, "\r"}), "abc"},
      {keys({"abc", kBackspace, kBackspace, "\r"}), "a"},
      {keys({"abc", "\x08", "\r"}), "ab"},
      {keys({kBackspace, "a", kHome, kBackspace, "\r"}), "a"},
      {keys({"ab", kLeft, kCtrlD, "\r"}), "a"},  // Ctrl+D deletes on a line that is not empty
      // Ctrl+U erases to the start, Ctrl+K to the end.
      {keys({"ä€ b", kCtrlU, "x\r"}), "x"},
      {keys({"ä€😀", kLeft, kCtrlU, "x\r"}), "x😀"},
      {keys({"ab", kHome, kCtrlU, "x\r"}), "xab"},
      {keys({"ä€😀", kHome, kCtrlK, "x\r"}), "x"},
      {keys({"ä€😀", kLeft, kLeft, kCtrlK, "x\r"}), "äx"},
      {keys({"ab", kCtrlK, "x\r"}), "abx"},
      // Ctrl+W erases the white space before the cursor, then back to the previous white space.
      {keys({"foo bär  ", kCtrlW, "\r"}), "foo "},
      {keys({"foo bär", kLeft, kCtrlW, "\r"}), "foo r"},
      {keys({"a b", kCtrlW, kCtrlW, "\r"}), ""},
      {keys({"  ab", kHome, kRight, kCtrlW, "\r"}), " ab"},
      {keys({"ab", kHome, kCtrlW, "\r"}), "ab"},
      {keys({"x-y.z/w:1", kCtrlW, "\r"}), ""},           // punctuation belongs to the word
      {keys({"ä\u3000日本", kCtrlW, "\r"}), "ä\u3000"},  // white space as answers are trimmed
      {keys({"ä€😀", kBackspace, "\r"}), "ä€"},
      {keys({"ä€", kLeft, "ö\r"}), "äö€"},
      {keys({"a\tb\x07", kUp, kDown, "\x1bx", "c\r"}), "abc"},  // unused keys change nothing
      {keys({"a\xff\xc3(b\r"}), "a(b"},  // bytes that are not UTF-8 are dropped
  };
  for (const auto& c : cases) {
    Pty pty;
    // ask waits for "Name:" before typing, so every key goes to a question that is already drawn.
    const auto answer = ask(pty, Text("q", "Name:"), "Name:", c.typed);
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(*answer, c.answer) << text::quoted(c.typed);
  }
}

TEST(PromptText, EmptyLineTakesTheDefaultAndTheEchoShowsTheAnswer) {
  Pty pty;
  const Text port = Text("port", "Port:").with_default("23563");
  // An empty line takes the default, and a typed answer overrides it. All three questions share
  // one pty, so output() below holds all three drawings.
  EXPECT_EQ(ask(pty, port, "[23563]", "\r"), "23563");
  EXPECT_EQ(ask(pty, port, "[23563]", "8443\r"), "8443");
  EXPECT_EQ(ask(pty, Text("hidden-name", "Name:").with_default(""), "Name:", "\r"), "")
      << "an empty default is no default";
  // After each answer the line is redrawn with the answer in place of the bracketed default,
  // ending in CRLF.
  const std::string shown = without_colours(pty.output());
  EXPECT_NE(shown.find("? Port: [23563] "), std::string::npos) << shown;
  EXPECT_NE(shown.find("? Port: 23563\r\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("? Port: 8443\r\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("hidden-name"), std::string::npos) << "the name is never shown";
}

TEST(PromptText, FailingSubmitCheckShowsItsMessageAndKeepsTheQuestionOpen) {
  Pty pty;
  std::vector<std::string> checked;
  const Text question =
      Text("port", "Port:")
          .with_default("23563")
          .with_submit_check([&](std::string_view text) -> std::optional<std::string> {
            // The check sees the text as submitted. A refusal keeps the question open with its
            // message drawn and the typed text still there to edit, which is why two Backspaces
            // erase "80".
            checked.emplace_back(text);
            if (text == "23563" || text == "8443") return std::nullopt;
            return "not that one: " + std::string(text);
          });
  auto answer = std::async(std::launch::async, [&] { return question.ask(pty.terminal()); });
  pty.wait_for("Port:");
  pty.type("80\r");
  pty.wait_for("not that one: 80");
  pty.type(keys({kBackspace, kBackspace, "8443\r"}));
  ASSERT_EQ(answer.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(answer.get(), "8443");
  // The check runs exactly once per submit, never while typing.
  EXPECT_EQ(checked, (std::vector<std::string>{"80", "8443"}));

  // The default is checked like a typed text.
  const Text refused = Text("q", "Q:").with_default("bad").with_submit_check(
      [](std::string_view text) -> std::optional<std::string> {
        if (text == "bad") return "the default is refused";
        return std::nullopt;
      });
  // An empty line hands the default to the check, which refuses it like typed text.
  auto second = std::async(std::launch::async, [&] { return refused.ask(pty.terminal()); });
  pty.wait_for("Q:");
  pty.type("\r");
  pty.wait_for("the default is refused");
  pty.type("good\r");
  ASSERT_EQ(second.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(second.get(), "good");
}

TEST(PromptText, KeystrokeCheckOnlyColoursTheTypedText) {
  Pty pty;
  const Text question = Text("port", "Port:").with_keystroke_check([](std::string_view text) {
    return text.find_first_not_of("0123456789") == std::string_view::npos;
  });
  EXPECT_EQ(ask(pty, question, "Port:", "8a\r"), "8a") << "a failing keystroke check never refuses";
  const std::string shown = pty.output();
  // Text that fails the check is wrapped in the colour sequence searched for here; "8" alone
  // passes, so its drawing never is.
  EXPECT_NE(shown.find("\x1b[33m8a\x1b[0m"), std::string::npos) << text::quoted(shown);
  EXPECT_EQ(shown.find("\x1b[33m8\x1b[0m"), std::string::npos) << "8 alone passes";
}

TEST(PromptText, NoColoursWhenTheOutputIsNoTerminal) {
  Pty pty;
  int pipe_fds[2];
  // Input comes from the pty, but drawing goes to a pipe, which is no terminal, so colours must be
  // left out.
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  const Text question = Text("q", "Name:").with_default("x");
  auto answer = std::async(std::launch::async, [&] {
    return question.ask({pty.slave(), pipe_fds[1]});
  });
  std::string drawn;
  const auto read_some = [&] {
    char buffer[4096];
    const ssize_t count = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (count > 0) drawn.append(buffer, static_cast<std::size_t>(count));
    return count > 0;
  };
  // Reads block until the prompt is drawn, so the keys are typed only after the question has
  // started.
  while (drawn.find("Name:") == std::string::npos && read_some()) {
  }
  pty.type("ab\r");
  ASSERT_EQ(answer.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(answer.get(), "ab");
  ::close(pipe_fds[1]);
  // With the write end closed, reading to end of file collects the rest of the drawing.
  while (read_some()) {
  }
  ::close(pipe_fds[0]);
  EXPECT_NE(drawn.find("? Name: [x] ab"), std::string::npos) << text::quoted(drawn);
  EXPECT_FALSE(std::regex_search(drawn, std::regex("\x1b\\[[0-9;]*m"))) << text::quoted(drawn);
}

// The rows of `text` on a terminal `columns` wide.
std::vector<std::string> rows_of(std::string_view text, std::size_t columns) {
  // Cuts text into rows of `columns` characters, the last one shorter. For example, 26 + 18 = 44
  // characters on 20 columns give rows of 20, 20 and 4.
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < text.size(); i += columns)
    rows.emplace_back(text.substr(i, columns));
  return rows;
}

TEST(PromptText, RedrawsLinesLongerThanTheTerminalInPlace) {
  constexpr std::size_t kColumns = 20;
  const std::string question_text = "? Address of the adapter: ";  // 26 columns
  Pty pty(kColumns);
  Screen screen(kColumns);
  const Text question =
      Text("address", "Address of the adapter:")
          .with_submit_check([](std::string_view text) -> std::optional<std::string> {
            // Texts shorter than 20 bytes are refused with a two-row message.
            if (text.size() < 20) return "too short\nsecond row";
            return std::nullopt;
          });
  auto answer = std::async(std::launch::async, [&] { return question.ask(pty.terminal()); });
  pty.wait_for("adapter:");
  // Five Lefts from the end of the 17-character host put X before "e.org". The cursor then sits
  // after X at offset 26 + 13 = 39, which is row 1, column 19.
  pty.type(keys({"quarn.example.org", kLeft, kLeft, kLeft, kLeft, kLeft, "X"}));
  pty.wait_for("X");
  screen.feed(pty.output());
  EXPECT_EQ(screen.rows(), rows_of(question_text + "quarn.examplXe.org", kColumns));
  EXPECT_EQ(screen.cursor(), (std::pair<std::size_t, std::size_t>{1, 19}));

  pty.type("\r");  // refused: two rows of message below the answer, the cursor where it was
  pty.wait_for("second row");
  screen.feed(pty.output());
  auto expected = rows_of(question_text + "quarn.examplXe.org", kColumns);
  expected.insert(expected.end(), {"too short", "second row"});
  EXPECT_EQ(screen.rows(), expected);
  EXPECT_EQ(screen.cursor(), (std::pair<std::size_t, std::size_t>{1, 19}));

  // Exactly two full rows: the cursor goes to the start of the third, and the message is gone.
  pty.type(keys({kEnd, kBackspace, kBackspace, kBackspace, kBackspace, kBackspace, "Y"}));
  // End and five Backspaces remove "e.org", and Y makes "quarn.examplXY". The line then holds 26 +
  // 14 = 40 characters, exactly two rows.
  pty.wait_for("Y");
  screen.feed(pty.output());
  EXPECT_EQ(screen.rows(), rows_of(question_text + "quarn.examplXY", kColumns));
  EXPECT_EQ(screen.cursor(), (std::pair<std::size_t, std::size_t>{2, 0}));

  // Two Backspaces drop "XY". The 25-character answer makes 51 characters, or three rows, and
  // after submitting the cursor starts the fourth, row 3.
  pty.type(keys({kBackspace, kBackspace, "e.example.org\r"}));
  ASSERT_EQ(answer.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(answer.get(), "quarn.example.example.org");
  screen.feed(pty.output());
  EXPECT_EQ(screen.rows(), rows_of(question_text + "quarn.example.example.org", kColumns));
  EXPECT_EQ(screen.cursor(), (std::pair<std::size_t, std::size_t>{3, 0}));
}

TEST(PromptText, ErasingKeysRedrawTheTextInItsColourAndDropAStaleRefusal) {
  constexpr std::size_t kColumns = 20;
  const std::string question_text = "? Address: ";  // 11 columns
  Pty pty(kColumns);
  Screen screen(kColumns);
  // The keystroke check colours any text with a blank, and the submit check refuses the same
  // texts.
  const auto no_blank = [](std::string_view text) {
    return text.find(' ') == std::string_view::npos;
  };
  const Text question =
      Text("address", "Address:")
          .with_keystroke_check(no_blank)
          .with_submit_check([&](std::string_view text) -> std::optional<std::string> {
            if (no_blank(text)) return std::nullopt;
            return "no blanks";
          });
  auto answer = std::async(std::launch::async, [&] { return question.ask(pty.terminal()); });
  pty.wait_for("Address:");
  // 28 characters after the 11 columns of question wrap into a second row, and the refusal adds a
  // third.
  pty.type("quarn.example.org not a host\r");
  pty.wait_for("no blanks");
  screen.feed(pty.output());
  auto expected = rows_of(question_text + "quarn.example.org not a host", kColumns);
  expected.emplace_back("no blanks");
  EXPECT_EQ(screen.rows(), expected);

  // The text right after the message's reset is drawn in the plain colour: the check passes.
  pty.type(keys({kCtrlW, kCtrlW, kCtrlW, kBackspace}));
  // The wait ends once the redrawn line ends in CR, and by then the refusal row is gone from the
  // screen.
  pty.wait_for("Address:\x1b[0m quarn.example.org\r");
  screen.feed(pty.output());
  EXPECT_EQ(screen.rows(), rows_of(question_text + "quarn.example.org", kColumns));
  EXPECT_EQ(screen.cursor(), (std::pair<std::size_t, std::size_t>{1, 8}));

  // Four Ctrl+B move before ".org" and Ctrl+K cuts it. That leaves 13 characters, with the cursor
  // at 24, row 1, column 4.
  pty.type(keys({kCtrlB, kCtrlB, kCtrlB, kCtrlB, kCtrlK}));
  pty.wait_for("Address:\x1b[0m quarn.example\r");
  screen.feed(pty.output());
  EXPECT_EQ(screen.rows(), rows_of(question_text + "quarn.example", kColumns));
  EXPECT_EQ(screen.cursor(), (std::pair<std::size_t, std::size_t>{1, 4}));

  pty.type(" x\r");
  pty.wait_for("no blanks");
  // Ctrl+U empties the line. The screen keeps only the question, its trailing blank trimmed, with
  // the cursor just after it at column 11.
  pty.type(kCtrlU);
  pty.wait_for("Address:\x1b[0m \r");
  screen.feed(pty.output());
  EXPECT_EQ(screen.rows(), std::vector<std::string>{"? Address:"});
  EXPECT_EQ(screen.cursor(), (std::pair<std::size_t, std::size_t>{0, 11}));

  pty.type("quarn.example\r");
  // On a hang the pty is hung up first, so the async task can finish before the test fails.
  if (answer.wait_for(kHangGuard) != std::future_status::ready) {
    pty.hang_up();
    FAIL() << "the question did not end";
  }
  EXPECT_EQ(answer.get(), "quarn.example");
}

// with_selected sets where the mark starts. Waiting for "third" means the whole list is drawn
// before keys arrive.
TEST(PromptChoice, ArrowsAndVimKeysMoveTheMarkWithinTheList) {
  const std::vector<std::string> labels{"first", "second", "third"};
  const struct {
    std::size_t selected;
    std::string typed;
    std::size_t index;
  } cases[] = {
      {0, "\r", 0},
      {1, "\r", 1},
      {9, "\r", 2},  // a mark past the end stays on the last entry
      {0, keys({kDown, "\r"}), 1},
      {0, keys({kDown, kDown, kDown, kDown, "\r"}), 2},
      {2, keys({kUp, "\r"}), 1},
      {1, keys({kUp, kUp, kUp, "\r"}), 0},
      {0, "jj\r", 2},
      {2, "k\r", 1},
      {0, keys({kEnd, "\r"}), 2},
      {2, keys({kHome, "\r"}), 0},
      {0, keys({"x", kLeft, "\n"}), 0},
  };
  // Down and Up stop at the list's ends, j and k move like them, and End and Home jump to the
  // ends. Keys without a use, such as "x" or Left, leave the mark where it is, and LF submits like
  // CR.
  for (const auto& c : cases) {
    Pty pty;
    const auto item =
        ask(pty, Choice("c", "Which?", labels).with_selected(c.selected), "third", c.typed);
    ASSERT_TRUE(item.has_value()) << item.error().message();
    EXPECT_EQ(*item, (Item{c.index, labels[c.index]})) << text::quoted(c.typed);
    const std::string shown = without_colours(pty.output());
    // The answered line shows the chosen label in place of the list.
    EXPECT_NE(shown.find("? Which? " + labels[c.index] + "\r\n"), std::string::npos)
        << text::quoted(shown);
  }
}

TEST(PromptChoice, DrawsTheListWithTheMarkAndGivesTheCursorBack) {
  Pty pty;
  const auto item =
      ask(pty, Choice("protocol", "Protocol?", {"QUIC", "TCP + TLS"}).with_selected(1), "TCP + TLS",
          "\r");
  EXPECT_EQ(item, (Item{1, "TCP + TLS"}));
  const std::string shown = pty.output();
  // The list is drawn below the question, with the marked entry behind "> " and the others
  // indented by two blanks.
  EXPECT_NE(without_colours(shown).find("? Protocol? \r\n  QUIC\r\n> TCP + TLS"), std::string::npos)
      << text::quoted(shown);
  // The cursor is hidden while the list shows, and showing it again is the last thing written.
  EXPECT_NE(shown.find("\x1b[?25l"), std::string::npos);
  EXPECT_EQ(shown.substr(shown.size() - 6), "\x1b[?25h") << "the cursor is shown again";
}

TEST(PromptConfirm, DefaultAndTypedAnswers) {
  const struct {
    bool default_answer;
    std::string typed;
    bool answer;
  } cases[] = {
      {true, "\r", true},     {false, "\r", false},  {false, "y\r", true},  {false, "YES\r", true},
      {true, " n \r", false}, {true, "No\r", false}, {true, "nO\r", false},
  };
  // The hint shows which answer an empty line takes. y, yes, n and no count in any case, and
  // blanks around them are ignored.
  for (const auto& c : cases) {
    Pty pty;
    const auto answer = ask(pty, Confirm("c", "Go on?", c.default_answer),
                            c.default_answer ? "(Y/n)" : "(y/N)", c.typed);
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(*answer, c.answer) << text::quoted(c.typed);
    const std::string shown = without_colours(pty.output());
    EXPECT_NE(shown.find(c.answer ? "? Go on? Yes\r\n" : "? Go on? No\r\n"), std::string::npos)
        << text::quoted(shown);
  }
}

TEST(PromptConfirm, OtherTextIsRefusedAndTheQuestionStaysOpen) {
  Pty pty;
  const Confirm question("c", "Go on?", true);
  auto answer = std::async(std::launch::async, [&] { return question.ask(pty.terminal()); });
  pty.wait_for("(Y/n)");
  pty.type("maybe\r");
  // The question stays open after the refusal with "maybe" still typed, so Home and five Deletes
  // clear it before "n".
  pty.wait_for("Type y for yes or n for no");
  pty.type(keys({kHome, kDelete, kDelete, kDelete, kDelete, kDelete, "n\r"}));
  ASSERT_EQ(answer.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(answer.get(), false);
}

TEST(PromptErrors, InterruptEndOfInputAndEscapeEndEveryKindOfQuestion) {
  const struct {
    std::string typed;
    std::string message;
    std::string debug;
  } cases[] = {
      {std::string(kCtrlC), "CTRL+C", "Interrupted"},
      {keys({"abc", kCtrlC}), "CTRL+C", "Interrupted"},
      {std::string(kCtrlD), "EOF", "Eof"},
      {std::string(kEscape), "ESC", "Aborted"},
      {keys({"abc", kLeft, kEscape}), "ESC", "Aborted"},
  };
  // One pty serves all three kinds of question in turn, each ended by the same keys. Ctrl+D ends
  // input only on an empty line; elsewhere it deletes. These errors keep no source, unlike the I/O
  // failures below.
  for (const auto& c : cases) {
    Pty pty;
    const auto text = ask(pty, Text("t", "Text?").with_default("d"), "Text?", c.typed);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message(), c.message);
    EXPECT_EQ(text.error().debug(), c.debug);
    EXPECT_EQ(text.error().source(), nullptr);

    const auto choice = ask(pty, Choice("c", "Choice?", {"a", "b"}), "Choice?", c.typed);
    ASSERT_FALSE(choice.has_value());
    EXPECT_EQ(choice.error().message(), c.message);

    const auto confirm = ask(pty, Confirm("y", "Confirm?", true), "Confirm?", c.typed);
    ASSERT_FALSE(confirm.has_value());
    EXPECT_EQ(confirm.error().message(), c.message);

    // An abandoned question leaves the cursor on a row of its own.
    const std::string shown = pty.output();
    EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n") << text::quoted(shown);
  }
}

TEST(PromptErrors, InputThatIsNoTerminalIsAnIoError) {
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  // A pipe as input cannot be switched to raw mode. The terminal call fails with ENOTTY, which is
  // reported as an IoError with the system error as its source.
  const Terminal pipe{pipe_fds[0], pipe_fds[1]};
  const std::string expected = "IoError: Inappropriate ioctl for device (os error 25)";
  const auto text = Text("t", "Text?").ask(pipe);
  const auto choice = Choice("c", "Choice?", {"a"}).ask(pipe);
  const auto confirm = Confirm("y", "Confirm?", true).ask(pipe);
  for (const Error* error : {&text.error(), &choice.error(), &confirm.error()}) {
    EXPECT_EQ(error->message(), expected);
    ASSERT_NE(error->source(), nullptr);
    EXPECT_EQ(error->source()->raw_os_error(), ENOTTY);
    EXPECT_EQ(error->debug(),
              "IoError(IoError { kind: Other, message: \"Inappropriate ioctl for device (os "
              "error 25)\" })");
  }
  ::close(pipe_fds[1]);
  char byte;
  EXPECT_EQ(::read(pipe_fds[0], &byte, 1), 0) << "nothing is drawn before the terminal is set up";
  ::close(pipe_fds[0]);
}

TEST(PromptErrors, LostTerminalAndEmptyListAreIoErrors) {
  const std::string lost_text = "IoError: Input/output error (os error 5)";
  Pty pty;
  const Text question("t", "Text?");
  auto answer = std::async(std::launch::async, [&] { return question.ask(pty.terminal()); });
  // Hanging up while the question waits for a key makes its read fail with EIO.
  pty.wait_for("Text?");
  pty.hang_up();
  ASSERT_EQ(answer.wait_for(kHangGuard), std::future_status::ready);
  const auto lost = answer.get();
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().message(), lost_text);

  // Hung up before the question reads its first key: Linux then reads nothing instead of
  // failing. The drawing goes to a full pipe, which holds the question between switching the
  // terminal to raw mode and reading until the hang-up is done.
  Pty held;
  int pipe_fds[2];
  // The pipe is non-blocking only while it is filled: writes of 4096 bytes until refused, then
  // single bytes, leave no room at all.
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
  const os::FileDescriptor drawing(pipe_fds[0]);
  const os::FileDescriptor drawn_to(pipe_fds[1]);
  const std::string filler(4096, 'x');
  for (const std::size_t size : {filler.size(), std::size_t{1}}) {
    while (::write(drawn_to.get(), filler.data(), size) > 0) {
    }
  }
  // Both ends block again, so the question's first drawing stops at the full pipe.
  ASSERT_EQ(fcntl(drawing.get(), F_SETFL, 0), 0);
  ASSERT_EQ(fcntl(drawn_to.get(), F_SETFL, 0), 0);
  auto late = std::async(std::launch::async, [&] {
    return question.ask({held.slave(), drawn_to.get()});
  });
  // By now the question has switched to raw mode and is held at its drawing when the hang-up
  // happens.
  held.wait_for_raw_mode();
  held.hang_up();
  std::vector<char> drained(filler.size() * 64);
  // One read frees room, so the drawing completes and the question reaches its read after the
  // hang-up.
  ASSERT_GT(::read(drawing.get(), drained.data(), drained.size()), 0);
  ASSERT_EQ(late.wait_for(kHangGuard), std::future_status::ready);
  const auto late_lost = late.get();
  ASSERT_FALSE(late_lost.has_value());
  EXPECT_EQ(late_lost.error().message(), lost_text);

  Pty other;
  // An empty list is refused as an IoError without waiting for a key.
  const auto empty = Choice("c", "Choice?", {}).ask(other.terminal());
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "IoError: there is nothing to choose from");
}

}  // namespace
}  // namespace support::prompt
