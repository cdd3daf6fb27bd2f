#pragma once

#include <string_view>

namespace velkor_provisioning {

// The host without one enclosing pair of brackets; "[" alone is no pair.
std::string_view without_brackets(std::string_view address);

}  // namespace velkor_provisioning
