#pragma once

#include <termios.h>

#include <cstdint>
#include <expected>
#include <string>

#include "support/os.hpp"

// SIGINT, SIGTERM and SIGHUP held off while a piece of work must not be cut in two (a file being
// replaced), and the terminal's modes given back and the files named for it removed before one of
// them ends the process.
namespace support::signals {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, whose mask every thread started later
// inherits, and starts the one thread that takes them. When one arrives, that thread waits until
// no Hold lives, puts back the modes of every live TerminalRestore, removes the file of every live
// RemoveOnSignal and ends the process by that signal, as its default action would have. A signal
// that the process ignores (nohup, a background job) stays ignored. Call it once, before any other
// thread exists; on an error the signals are as they were.
std::expected<void, os::IoError> install();

// While any Hold lives, a signal that has arrived waits. Once one has arrived, no Hold begins or
// ends any more: the thread that asks for one, or lets the last one of its own go, waits there
// for the end of the process, so nothing runs between the work and the signal's effect. A Hold
// taken inside another of the same thread never waits. Without install(), a Hold costs a mutex.
class Hold {
 public:
  Hold();
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};

// The modes of terminal `fd` to put back if a signal ends the process while the value lives;
// otherwise the owner puts them back itself before dropping it. Make it, and change the modes,
// under a Hold, so that a signal cannot end the process between the two.
class TerminalRestore {
 public:
  TerminalRestore(int fd, const termios& modes);
  ~TerminalRestore();
  TerminalRestore(const TerminalRestore&) = delete;
  TerminalRestore& operator=(const TerminalRestore&) = delete;

  // The owner is about to hide the cursor on `output`: show it again there too.
  void show_cursor_on(int output);

 private:
  std::uint64_t id_;
};

// The file `name` in the directory open as `directory`, to remove if a signal ends the process
// while the value lives; the directory must stay open as long. An owner that removes the file
// itself drops the value first: once the value is gone, the signal's end never removes the file.
class RemoveOnSignal {
 public:
  RemoveOnSignal(int directory, std::string name);
  ~RemoveOnSignal();
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

 private:
  std::uint64_t id_;
};

}  // namespace support::signals
