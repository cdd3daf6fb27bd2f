#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "velkor_provisioning/check.hpp"
#include "velkor_provisioning/lib.hpp"

// `check`: the offline check's findings, warnings apart from problems.
namespace marlisk {

// The check found problems; warnings are not counted.
class CheckProblemsFound {
 public:
  explicit CheckProblemsFound(std::size_t count) : count_(count) {}
  std::size_t count() const { return count_; }
  std::string message() const;

 private:
  std::size_t count_;
};

// Writes the warnings to standard error, then the problems or the pass line to standard output;
// fails when there is a problem.
std::expected<void, support::error::Chain> report_findings(
    const std::vector<velkor_provisioning::check::CheckProblem>& findings);

template <class P>
asio::awaitable<std::expected<void, support::error::Chain>> check(
    const P& platform, const std::optional<std::filesystem::path>& config_path,
    const std::optional<std::filesystem::path>& secret_path) {
  const auto findings = co_await platform.check(config_path, secret_path);
  co_return report_findings(findings);
}

}  // namespace marlisk
