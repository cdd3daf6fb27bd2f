#include "clear_command.hpp"

#include "support/overloaded.hpp"
#include "support/text.hpp"

namespace marlisk {

namespace {

using velkor_provisioning::maintenance::Artifact;
using velkor_provisioning::maintenance::ClearStatus;

std::string_view consequence(Artifact artifact) {
  switch (artifact) {
    case Artifact::IdentityKey:
      return "The probe must be enrolled in Quarn again - the current access key stops working.";
    case Artifact::Config:
      return "All settings return to their defaults, including the probe id and name.";
  }
  return "";
}

// A line that standard output refused is reported on standard error, and the command fails.
bool printed(std::string_view what, std::string_view line) {
  auto written = print(what, line);
  if (written) return true;
  (void)write_all(STDERR_FILENO, fmt::format("Error: {}\n", written.error().display()));
  return false;
}

}  // namespace

int print_clear_usage() {
  std::string text = "Specify what to clear:\n\n";
  for (const auto& value : kArtifactValues) {
    text += fmt::format("  {:<13} {} - {}\n", artifact_value_name(value.artifact), value.artifact,
                        consequence(value.artifact));
  }
  text += "\nFor example: marlisk clear identity-key\n";
  return printed("list of artifacts", text) ? 2 : 1;
}

int report_clear(const std::vector<velkor_provisioning::maintenance::ClearOutcome>& outcomes) {
  int status = 0;
  for (const auto& outcome : outcomes) {
    const std::string path = support::text::display(outcome.path);
    const bool reported = std::visit(
        support::Overloaded{
            [&](const ClearStatus::Cleared&) {
              return printed("outcome", fmt::format("Cleared {} ({})\n", outcome.artifact, path));
            },
            [&](const ClearStatus::AlreadyAbsent&) {
              return printed("outcome",
                             fmt::format("{} was already absent ({})\n", outcome.artifact, path));
            },
            [&](const ClearStatus::Failed& failed) {
              (void)write_all(STDERR_FILENO, fmt::format("Error: could not clear {}: {}\n",
                                                         outcome.artifact, failed.message));
              return false;
            },
        },
        outcome.status.kind());
    if (!reported) status = 1;
  }
  return status;
}

}  // namespace marlisk
