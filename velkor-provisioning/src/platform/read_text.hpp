#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "support/os.hpp"

namespace velkor_provisioning::platform {

// The whole file as UTF-8 text. A directory at the path, or text that is not UTF-8, is an I/O
// error like any other. Blocking.
std::expected<std::string, support::os::IoError> read_text(const std::filesystem::path& path);

}  // namespace velkor_provisioning::platform
