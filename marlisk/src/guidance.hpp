#pragma once

#include <optional>

#include "support/error.hpp"
#include "velkor_i18n/key.hpp"

namespace marlisk {

// The hint printed after a failed command's error: what the administrator can do next, if
// anything. Looks only at errors of the provisioning engine in the chain.
std::optional<velkor_i18n::key::CliMessage> guidance(const support::error::Chain& chain);

}  // namespace marlisk
