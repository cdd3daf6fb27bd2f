#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/os.hpp"

namespace marlisk {

// Standard output refused a command's result.
class OutputNotWritten {
 public:
  OutputNotWritten(std::string_view what, support::os::IoError error)
      : what_(what), error_(std::move(error)) {}
  std::string message() const { return "could not write the " + what_ + " to standard output"; }
  const support::os::IoError* source() const { return &error_; }

 private:
  std::string what_;
  support::os::IoError error_;
};

// Writes all of the text to the descriptor, unbuffered.
using support::os::write_all;

// Writes a command's result to standard output at once, so that a failure is seen by the command
// and not lost in a buffer flushed at exit; `what` names the text in the error.
std::expected<void, support::error::Chain> print(std::string_view what, std::string_view text);

}  // namespace marlisk
