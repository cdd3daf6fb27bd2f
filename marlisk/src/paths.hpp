#pragma once

#include <filesystem>
#include <optional>

namespace marlisk {

// The global --config-path and --secret-path; unset means the installer's location.
struct Paths {
  std::optional<std::filesystem::path> config_path;
  std::optional<std::filesystem::path> secret_path;
};

}  // namespace marlisk
