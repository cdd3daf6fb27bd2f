/*
 * Tests the signal support, each case in a child that watch_child starts: the child installs the
 * handling, sets up holds or registrations, signals itself and then waits to be killed. It writes
 * its progress to the `reports` descriptor, and the parent compares that text and the child's wait
 * status with what the case expects. Terminal and file cases check their effects from the parent,
 * after the child has died.
 */
#include "support/signals.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "test_support/files.hpp"
#include "test_support/process.hpp"

// Each case runs in a child of its own: the blocked signals, the thread that takes them and the
// end by a signal are the whole process's.
namespace support::signals {
namespace {

using namespace std::chrono_literals;
using test_support::watch_child;

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";

// A failed write is dropped on purpose, so the parent sees only the text that actually arrived.
void report(int reports, std::string_view text) {
  (void)os::write_all(reports, text);
}

// Sends the process `number` and waits until the signals' thread has taken it from the pending
// set; a signal never taken ends the case at the hang guard.
void send_and_wait_until_taken(int number) {
  ::kill(::getpid(), number);
  for (;;) {
    sigset_t pending;
    sigpending(&pending);
    if (!sigismember(&pending, number)) return;
    // Sleeping between checks keeps the wait from spinning on a core while the other thread takes
    // the signal.
    std::this_thread::sleep_for(1ms);
  }
}

// Returns only through the process's death by a signal, so a case where no signal ends it stops at
// the hang guard instead of exiting.
[[noreturn]] void wait_for_the_end() {
  for (;;)
    ::pause();
}

std::string killed_by(int number) {
  return std::string("killed by ") + strsignal(number);
}

// Turns a wait status into text; a child that exits with status 3 gives "exited with 3".
std::string ending(int status) {
  if (WIFSIGNALED(status)) return killed_by(WTERMSIG(status));
  return "exited with " + std::to_string(WEXITSTATUS(status));
}

// A signal taken under a Hold must not end the process until every Hold, nested ones included, has
// ended.
TEST(Signals, ASignalWaitsForTheHoldsAndThenEndsTheProcessByItself) {
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(number));
    const auto end = watch_child([number](int reports) {
      if (!install()) return report(reports, "not installed");
      {
        const Hold outer;
        send_and_wait_until_taken(number);
        {
          const Hold inner;  // of the same thread: it must not wait for the outer one's end
          report(reports, "held, ");
        }
        report(reports, "still held");
      }
      report(reports, ", went on after the hold");
      wait_for_the_end();
    });
    // "went on after the hold" is missing because the deferred signal kills the process as the
    // outer Hold ends.
    EXPECT_EQ(end.reports, "held, still held");
    EXPECT_EQ(ending(end.status), killed_by(number));
  }
}

TEST(Signals, ASignalIgnoredBeforeInstallStaysIgnored) {
  const auto end = watch_child([](int reports) {
    std::signal(SIGHUP, SIG_IGN);  // as nohup leaves it
    if (!install()) return report(reports, "not installed");
    ::kill(::getpid(), SIGHUP);
    ::kill(::getpid(), SIGTERM);
    wait_for_the_end();
  });
  // An empty report shows install succeeded and SIGHUP did nothing, leaving SIGTERM to end the
  // process.
  EXPECT_EQ(end.reports, "");
  EXPECT_EQ(ending(end.status), killed_by(SIGTERM));
}

// Compares the flags and control characters only, not the speeds.
bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Drains what the terminal has already written without blocking, because poll has a zero timeout;
// it stops at the first poll with nothing ready, or at a read that fails or returns 0.
std::string available_output(int primary) {
  std::string out;
  char chunk[256];
  pollfd ready{primary, POLLIN, 0};
  while (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN)) {
    const ssize_t n = ::read(primary, chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(Signals, ASignalPutsBackTheRegisteredTerminalModesAndShowsTheCursor) {
  int primary = -1;
  int secondary = -1;
  ASSERT_EQ(openpty(&primary, &secondary, nullptr, nullptr, nullptr), 0);
  const os::FileDescriptor keep_primary(primary);
  const os::FileDescriptor keep_secondary(secondary);
  termios found{};
  ASSERT_EQ(tcgetattr(secondary, &found), 0);

  // What a question does: the modes registered and the terminal made raw under a Hold, the
  // cursor registered before it is hidden.
  const auto end = watch_child([secondary](int reports) {
    if (!install()) return report(reports, "not installed");
    termios modes{};
    if (tcgetattr(secondary, &modes) != 0) return report(reports, "no modes");
    std::optional<TerminalRestore> restore;
    {
      const Hold switching;
      // The modes are registered before the terminal goes raw, and a signal in between waits for
      // the Hold's end, so it never finds the terminal raw but unregistered.
      restore.emplace(secondary, modes);
      cfmakeraw(&modes);
      if (tcsetattr(secondary, TCSANOW, &modes) != 0) return report(reports, "not raw");
    }
    restore->show_cursor_on(secondary);
    report(reports, os::write_all(secondary, kHideCursor) ? "raw" : "cursor not hidden");
    ::kill(::getpid(), SIGHUP);
    wait_for_the_end();
  });
  EXPECT_EQ(end.reports, "raw");
  EXPECT_EQ(ending(end.status), killed_by(SIGHUP));

  termios left{};
  ASSERT_EQ(tcgetattr(secondary, &left), 0);
  // The child died in raw mode, so equal modes here can only come from the restore the signal ran.
  EXPECT_TRUE(same_modes(left, found))
      << "lflag " << std::oct << left.c_lflag << " for " << found.c_lflag;
  const std::string shown = available_output(primary);
  // The show sequence must come after the hide sequence, not merely appear somewhere in the
  // output.
  EXPECT_NE(shown.find(kShowCursor, shown.find(kHideCursor)), std::string::npos) << shown;
}

TEST(Signals, ASignalRemovesTheFileOfEveryLiveRegistrationOnly) {
  const test_support::TempDir temp;
  for (const char* name : {"live", "dropped"})
    test_support::write_file(temp / name, "");

  const auto end = watch_child([&temp](int reports) {
    if (!install()) return report(reports, "not installed");
    const os::FileDescriptor directory(
        ::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    { const RemoveOnSignal dropped(directory.get(), "dropped"); }
    const RemoveOnSignal live(directory.get(), "live");
    report(reports, "registered");
    ::kill(::getpid(), SIGTERM);
    wait_for_the_end();
  });
  EXPECT_EQ(end.reports, "registered");
  EXPECT_EQ(ending(end.status), killed_by(SIGTERM));
  EXPECT_FALSE(std::filesystem::exists(temp / "live"));
  EXPECT_TRUE(std::filesystem::exists(temp / "dropped"));
}

}  // namespace
}  // namespace support::signals
