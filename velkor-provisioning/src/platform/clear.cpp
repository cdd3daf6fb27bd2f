// Removing the files that provisioning created.

#include "platform/clear.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "support/runtime.hpp"
#include "support/text.hpp"
#include "velkor_provisioning/platform.hpp"

namespace velkor_provisioning::platform {

namespace {

using maintenance::ClearStatus;
using support::os::IoError;

// Unlinks the file at `path` on the runtime's pool; a directory is not removed.
asio::awaitable<std::expected<void, IoError>> remove_file(std::filesystem::path path) {
  // Named, not a temporary of the co_await: GCC 12 would destroy that twice.
  std::function<std::expected<void, IoError>()> unlink =
      [path = std::move(path)]() -> std::expected<void, IoError> {
    if (::unlink(path.c_str()) != 0) return std::unexpected(IoError::last());
    return {};
  };
  co_return co_await background_io(std::move(unlink));
}

ClearStatus status_of(const std::expected<void, IoError>& removed,
                      const std::filesystem::path& path) {
  if (removed) return ClearStatus(ClearStatus::Cleared{});
  if (removed.error().kind() == support::os::ErrorKind::NotFound) {
    return ClearStatus(ClearStatus::AlreadyAbsent{});
  }
  return ClearStatus(ClearStatus::Failed{
      fmt::format("{}: {}", support::text::display(path), removed.error().message())});
}

}  // namespace

asio::awaitable<std::expected<void, IoError>> background_io(
    std::function<std::expected<void, IoError>()> work) {
  try {
    co_return co_await support::runtime::blocking(std::move(work));
  } catch (const support::runtime::NoWorkerThread&) {
    throw;  // the program's own failure, reported once by main, not one artifact's
  } catch (...) {
    co_return std::unexpected(
        IoError::custom(support::os::ErrorKind::Other, "background task failed"));
  }
}

asio::awaitable<std::vector<maintenance::ClearOutcome>> Platform::clear_artifacts(
    std::vector<maintenance::ResolvedArtifact> artifacts) const {
  maintenance::in_clear_order(artifacts);
  std::vector<maintenance::ClearOutcome> outcomes;
  outcomes.reserve(artifacts.size());
  // One removal at a time: a failure of one entry never stops the next.
  for (auto& entry : artifacts) {
    const auto removed = co_await remove_file(entry.path);
    ClearStatus status = status_of(removed, entry.path);
    outcomes.push_back({std::move(entry.path), std::move(status), entry.artifact});
  }
  co_return outcomes;
}

}  // namespace velkor_provisioning::platform
