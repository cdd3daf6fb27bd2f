/*
 * Runs the platform's offline check and reports what it found. Warnings go to standard error and
 * never change the result, while problems are listed on standard output and counted. check awaits
 * the findings and hands them to report_findings. That function returns the pass line when no
 * problem was found; otherwise it returns the list followed by a CheckProblemsFound error carrying
 * the count.
 */
#include "check_command.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include "output.hpp"
#include "velkor_i18n/lib.hpp"
#include "velkor_provisioning/check.hpp"
#include "velkor_provisioning/lib.hpp"

namespace marlisk {

namespace {

// The check found problems; warnings are not counted.
class CheckProblemsFound {
 public:
  // The count fills the "count" placeholder of the translated message.
  explicit CheckProblemsFound(std::size_t count) : count_(count) {}
  std::string message() const {
    return velkor_i18n::translate(velkor_i18n::key::CliMessage::CheckProblemsFound,
                                  {{"count", std::to_string(count_)}});
  }

 private:
  std::size_t count_;
};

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
      // Only non-warning findings are counted, so a run with nothing but warnings still passes.
      ++count;
    }
  }
  // A warning that cannot be shown must not turn the check's result around.
  if (!warnings.empty()) (void)write_all(STDERR_FILENO, warnings);
  if (count == 0) {
    return print("check result",
                 velkor_i18n::translate(velkor_i18n::key::CliMessage::CheckPassed) + "\n");
  }
  // If the list cannot be printed, that output failure is returned instead of the count error.
  if (auto printed = print("check findings", problems); !printed) return printed;
  // For example, two problems and one warning give two "- " lines on standard output and a message
  // whose count is 2.
  return std::unexpected(support::error::Chain(CheckProblemsFound(count)));
}

}  // namespace

asio::awaitable<std::expected<void, support::error::Chain>> check(
    const velkor_provisioning::Provisioning& platform,
    const std::optional<std::filesystem::path>& config_path,
    const std::optional<std::filesystem::path>& secret_path) {
  const auto findings = co_await platform.check(config_path, secret_path);
  co_return report_findings(findings);
}

}  // namespace marlisk
