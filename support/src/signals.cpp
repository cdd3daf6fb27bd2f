#include "support/signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace support::signals {

namespace {

constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::string_view kShowCursor = "\x1b[?25h";

struct Terminal {
  int fd;
  termios modes;
  int cursor_output = -1;
};

struct Removal {
  int directory;
  std::string name;
};

// What the signals' thread shares with every Hold, TerminalRestore and RemoveOnSignal: process-wide
// state, as the signals themselves are the whole process's. It is never destroyed, since the
// thread may still run while exit's static destructors do.
struct State {
  std::mutex mutex;
  std::condition_variable changed;  // holds reached 0, or ending was cleared
  bool installed = false;
  bool ending = false;  // a signal has arrived: no Hold begins or ends any more
  int holds = 0;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, Terminal> terminals;  // in the order they were registered
  std::map<std::uint64_t, Removal> removals;
};

State& state() {
  static auto* const shared = new State;
  return *shared;
}

// A Hold inside another of the same thread must not wait: the outer one would never end.
thread_local int holds_of_this_thread = 0;

// Once a signal has arrived the caller goes no further; the signals' thread ends the process as
// soon as no Hold is left.
void stop_if_ending(std::unique_lock<std::mutex>& lock) {
  State& s = state();
  while (s.ending)
    s.changed.wait(lock);
}

void restore_terminals(const State& s) {
  // The latest first, so that the modes the earliest found are those left.
  for (auto it = s.terminals.rbegin(); it != s.terminals.rend(); ++it) {
    const Terminal& terminal = it->second;
    (void)::tcsetattr(terminal.fd, TCSANOW, &terminal.modes);
    // Only when it can go out at once: a terminal that takes no output must not keep the
    // process from ending.
    pollfd room{terminal.cursor_output, POLLOUT, 0};
    if (terminal.cursor_output >= 0 && ::poll(&room, 1, 0) == 1 && (room.revents & POLLOUT)) {
      (void)os::write_all(terminal.cursor_output, kShowCursor);
    }
  }
}

void remove_files(const State& s) {
  for (const auto& entry : s.removals)
    (void)::unlinkat(entry.second.directory, entry.second.name.c_str(), 0);
}

[[noreturn]] void end_by(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(signal);
  std::_Exit(128 + signal);  // not reached: the default action of each handled signal ends it
}

[[noreturn]] void take_signals(int fd, sigset_t handled) {
  State& s = state();
  for (;;) {
    // The descriptor tells that a signal is pending without taking it, so `ending` is set before
    // the signal leaves the pending set: no Hold begins or ends unnoticed in between.
    pollfd pending{fd, POLLIN, 0};
    if (::poll(&pending, 1, -1) != 1) continue;  // interrupted
    std::unique_lock lock(s.mutex);
    s.ending = true;
    const timespec now{};
    const int signal = ::sigtimedwait(&handled, nullptr, &now);
    if (signal < 0) {  // taken by someone else after all: nothing to end by
      s.ending = false;
      s.changed.notify_all();
      continue;
    }
    s.changed.wait(lock, [&s] { return s.holds == 0; });
    restore_terminals(s);
    remove_files(s);
    end_by(signal);  // the lock stays taken: nothing registers or lets go meanwhile
  }
}

}  // namespace

std::expected<void, os::IoError> install() {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  if (s.installed) return {};

  sigset_t handled;
  sigemptyset(&handled);
  for (const int signal : kHandled) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&handled, signal);
  }
  if (sigisemptyset(&handled)) return {};

  sigset_t previous;
  if (const int error = pthread_sigmask(SIG_BLOCK, &handled, &previous); error != 0) {
    return std::unexpected(os::IoError::from_errno(error));
  }
  const auto undo = [&previous](os::IoError error) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return std::unexpected(std::move(error));
  };
  const int fd = ::signalfd(-1, &handled, SFD_CLOEXEC);
  if (fd < 0) return undo(os::IoError::last());
  try {
    std::thread(take_signals, fd, handled).detach();
  } catch (const std::system_error& e) {
    ::close(fd);
    return undo(os::IoError::from_errno(e.code().value()));
  }
  s.installed = true;
  return {};
}

Hold::Hold() {
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (holds_of_this_thread == 0) stop_if_ending(lock);
  ++s.holds;
  ++holds_of_this_thread;
}

Hold::~Hold() {
  State& s = state();
  std::unique_lock lock(s.mutex);
  --s.holds;
  --holds_of_this_thread;
  if (s.holds == 0) s.changed.notify_all();
  if (holds_of_this_thread == 0) stop_if_ending(lock);
}

TerminalRestore::TerminalRestore(int fd, const termios& modes) {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  id_ = s.next_id++;
  s.terminals.emplace(id_, Terminal{fd, modes});
}

TerminalRestore::~TerminalRestore() {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  s.terminals.erase(id_);
}

void TerminalRestore::show_cursor_on(int output) {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  s.terminals.at(id_).cursor_output = output;
}

RemoveOnSignal::RemoveOnSignal(int directory, std::string name) {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  id_ = s.next_id++;
  s.removals.emplace(id_, Removal{directory, std::move(name)});
}

// The signals' thread removes the files under the mutex and keeps it to the end of the process: the
// file is removed either there, while the owner has not yet dropped the value, or by the owner
// after this, never by both.
RemoveOnSignal::~RemoveOnSignal() {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  s.removals.erase(id_);
}

}  // namespace support::signals
