#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>

#include "support/os.hpp"

namespace velkor_provisioning::platform::files {

// The primary group of the named user, none when the user database has no such user, or the
// lookup's error.
std::expected<std::optional<gid_t>, support::os::IoError> primary_group_of(const std::string& user);

}  // namespace velkor_provisioning::platform::files
