/*
 * Writes a command's result directly to standard output and wraps a write failure, labelled with
 * `what`, in an error chain.
 */
#include "output.hpp"

#include <unistd.h>

namespace marlisk {

std::expected<void, support::error::Chain> print(std::string_view what, std::string_view text) {
  if (auto written = write_all(STDOUT_FILENO, text); !written) {
    return std::unexpected(
        support::error::Chain(OutputNotWritten(what, std::move(written.error()))));
  }
  return {};
}

}  // namespace marlisk
