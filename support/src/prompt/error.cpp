/*
 * Turns a prompt Error into text for users and for debugging, and exposes the underlying I/O error
 * when there is one. Each of the four kinds is handled by its own lambda in an Overloaded visitor
 * over kind().
 */
#include <fmt/format.h>

#include "support/overloaded.hpp"
#include "support/prompt.hpp"

namespace support::prompt {

std::string Error::message() const {
  return std::visit(Overloaded{
                        [](const Io& e) { return fmt::format("IoError: {}", e.error.message()); },
                        [](const Interrupted&) -> std::string { return "CTRL+C"; },
                        [](const Eof&) -> std::string { return "EOF"; },
                        [](const Aborted&) -> std::string { return "ESC"; },
                    },
                    kind());
}

std::string Error::debug() const {
  return std::visit(Overloaded{
                        [](const Io& e) { return fmt::format("IoError({})", e.error.debug()); },
                        [](const Interrupted&) -> std::string { return "Interrupted"; },
                        [](const Eof&) -> std::string { return "Eof"; },
                        [](const Aborted&) -> std::string { return "Aborted"; },
                    },
                    kind());
}

const os::IoError* Error::source() const {
  const auto* io = std::get_if<Io>(&kind());
  // Only the Io kind carries a cause; every other kind gives null.
  return io != nullptr ? &io->error : nullptr;
}

}  // namespace support::prompt
