/*
 * Turns each offline-check problem into its one-line text for the user. A visitor over the
 * problem's case picks the formatter, and every path goes through the shared display helper.
 */
#include "velkor_provisioning/check.hpp"

#include <fmt/format.h>

#include "support/overloaded.hpp"
#include "support/text.hpp"

namespace velkor_provisioning::check {

std::string CheckProblem::message() const {
  using support::text::display;
  return std::visit(
      support::Overloaded{
          [](const ConfigMissing& p) {
            return fmt::format("no configuration at {}", display(p.path));
          },
          [](const ConfigUnreadable& p) {
            return fmt::format("cannot read {}: {}", display(p.path), p.message);
          },
          [](const ConfigInvalid& p) {
            return fmt::format("{}: {}", display(p.path), p.problem.message());
          },
          [](const KeyMissing& p) { return fmt::format("no identity key at {}", display(p.path)); },
          [](const KeyUnreadable& p) {
            return fmt::format("cannot read {}: {}", display(p.path), p.message);
          },
          [](const KeyLength& p) {
            return fmt::format("{} must be {} bytes, found {}", display(p.path), p.expected,
                               p.found);
          },
          [](const KeyMode& p) {
            // {:04o} prints the mode as four octal digits with leading zeros, so a mode of 0644
            // shows as "0644" beside the two accepted modes.
            return fmt::format("{} has mode {:04o}; expected 0400 or 0440", display(p.path),
                               p.mode);
          },
          [](const TrustStore& p) { return p.message; },
          [](const NoWellKnownPath& p) {
            // The platform check passes "configuration" or "identity key" as p.what, giving for
            // example "there is no well-known identity key location on this platform; pass its
            // path".
            return fmt::format("there is no well-known {} location on this platform; pass its path",
                               p.what);
          },
      },
      kind());
}

}  // namespace velkor_provisioning::check
