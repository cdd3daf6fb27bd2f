#pragma once

#include <fmt/format.h>

#include <asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velkor_provisioning/lib.hpp"

// The files that provisioning creates and that an administrator may remove.
namespace velkor_provisioning::maintenance {

// In clearing order: the identity key first.
enum class Artifact { IdentityKey, Config };

// "Probe identity key" or "Configuration file".
std::string_view to_string(Artifact artifact);

// An artifact and the file it is at.
struct ResolvedArtifact {
  std::filesystem::path path;
  Artifact artifact;

  friend bool operator==(const ResolvedArtifact&, const ResolvedArtifact&) = default;
};

// The platform knows no location for the artifact and none was given.
class ResolveError {
 public:
  explicit ResolveError(Artifact artifact) : artifact_(artifact) {}
  Artifact artifact() const { return artifact_; }
  std::string message() const;

  friend bool operator==(const ResolveError&, const ResolveError&) = default;

 private:
  Artifact artifact_;
};

// What removing one file came to.
class ClearStatus {
 public:
  struct Cleared {
    friend bool operator==(const Cleared&, const Cleared&) = default;
  };
  struct AlreadyAbsent {
    friend bool operator==(const AlreadyAbsent&, const AlreadyAbsent&) = default;
  };
  struct Failed {
    std::string message;  // the path, ": " and the reason
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  using Kind = std::variant<Cleared, AlreadyAbsent, Failed>;

  explicit ClearStatus(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }

  friend bool operator==(const ClearStatus&, const ClearStatus&) = default;

 private:
  Kind kind_;
};

struct ClearOutcome {
  std::filesystem::path path;
  ClearStatus status;
  Artifact artifact;

  friend bool operator==(const ClearOutcome&, const ClearOutcome&) = default;
};

// The artifact's file among the locations; no file access.
std::expected<ResolvedArtifact, ResolveError> resolve(Artifact artifact,
                                                      const WellKnownPaths& locations);

// Sorts into clearing order, keeping the given order among entries of the same artifact.
void in_clear_order(std::vector<ResolvedArtifact>& artifacts);

// Removing what provisioning created: one outcome per artifact, in clearing order, never an error
// as a whole. Implemented by platform::Platform.
class Maintenance {
 public:
  virtual ~Maintenance() = default;
  virtual asio::awaitable<std::vector<ClearOutcome>> clear_artifacts(
      std::vector<ResolvedArtifact> artifacts) const = 0;
};

}  // namespace velkor_provisioning::maintenance

template <>
struct fmt::formatter<velkor_provisioning::maintenance::Artifact>
    : fmt::formatter<std::string_view> {
  auto format(velkor_provisioning::maintenance::Artifact artifact, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(to_string(artifact), ctx);
  }
};
