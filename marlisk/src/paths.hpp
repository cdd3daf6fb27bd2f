#pragma once

#include <filesystem>
#include <optional>

#include "forward.hpp"

namespace marlisk {

// The global --config-path and --secret-path; unset means the installer's location.
struct Paths {
  std::optional<std::filesystem::path> config_path;
  std::optional<std::filesystem::path> secret_path;
};

// Where this run's files are: each given path in place of the platform's well-known one. A place
// stays unset when neither names it.
velkor_provisioning::WellKnownPaths locations(const Paths& given,
                                              velkor_provisioning::WellKnownPaths well_known);

}  // namespace marlisk
