#pragma once

#include <string_view>

namespace marlisk {

// The documented example of the probe's configuration file that `config-template` prints.
extern const std::string_view kConfigTemplate;

}  // namespace marlisk
