#pragma once

#include <string>

namespace test_support {

// The smallest configuration the probe reads: its id and the adapter's address.
inline const std::string kMinimalConfig =
    "id = \"7f1d5c3e-2b4a-4c8e-9f00-1a2b3c4d5e6f\"\n\n[transport]\naddress = \"adapter.example\"\n";

}  // namespace test_support
