// Removing the files that provisioning created.

#include <fmt/format.h>

#include "platform/remove_file.hpp"
#include "support/text.hpp"
#include "velkor_provisioning/platform.hpp"

namespace velkor_provisioning::platform {

namespace {

using maintenance::ClearStatus;

// Maps one removal result to a status. A file that is already gone counts as AlreadyAbsent rather
// than a failure, so clearing twice is not an error. Other errors carry the displayed path and the
// OS message.
ClearStatus status_of(const std::expected<void, support::os::IoError>& removed,
                      const std::filesystem::path& path) {
  if (removed) return ClearStatus(ClearStatus::Cleared{});
  if (removed.error().kind() == support::os::ErrorKind::NotFound) {
    return ClearStatus(ClearStatus::AlreadyAbsent{});
  }
  return ClearStatus(ClearStatus::Failed{
      fmt::format("{}: {}", support::text::display(path), removed.error().message())});
}

}  // namespace

asio::awaitable<std::vector<maintenance::ClearOutcome>> Platform::clear_artifacts(
    std::vector<maintenance::ResolvedArtifact> artifacts) const {
  // Sorts the list in place into the maintenance clear order before any file is removed.
  maintenance::in_clear_order(artifacts);
  std::vector<maintenance::ClearOutcome> outcomes;
  outcomes.reserve(artifacts.size());
  // One removal at a time: a failure of one entry never stops the next.
  for (auto& entry : artifacts) {
    const auto removed = co_await remove_file(entry.path);
    ClearStatus status = status_of(removed, entry.path);
    // The outcomes follow the removal order, one per entry, each holding its path, status and
    // artifact.
    outcomes.push_back({std::move(entry.path), std::move(status), entry.artifact});
  }
  co_return outcomes;
}

}  // namespace velkor_provisioning::platform
