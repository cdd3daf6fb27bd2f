#include "check_command.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "output.hpp"
#include "velkor_i18n/lib.hpp"

namespace marlisk {

std::string CheckProblemsFound::message() const {
  return velkor_i18n::translate(velkor_i18n::key::CliMessage::CheckProblemsFound,
                                {{"count", std::to_string(count_)}});
}

std::expected<void, support::error::Chain> report_findings(
    const std::vector<velkor_provisioning::check::CheckProblem>& findings) {
  std::string warnings;
  std::string problems;
  std::size_t count = 0;
  for (const auto& finding : findings) {
    if (finding.is_warning()) {
      warnings += fmt::format("Warning: {}\n", finding);
    } else {
      problems += fmt::format("- {}\n", finding);
      ++count;
    }
  }
  // A warning that cannot be shown must not turn the check's result around.
  if (!warnings.empty()) (void)write_all(STDERR_FILENO, warnings);
  if (count == 0) {
    return print("check result",
                 velkor_i18n::translate(velkor_i18n::key::CliMessage::CheckPassed) + "\n");
  }
  if (auto printed = print("check findings", problems); !printed) return printed;
  return std::unexpected(support::error::Chain(CheckProblemsFound(count)));
}

}  // namespace marlisk
