#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "velkor_config/file.hpp"

namespace velkor_config {

inline constexpr std::string_view kId = "7f1d5c3e-2b4a-4c8e-9f00-1a2b3c4d5e6f";

// A text the test expects to be read; a refusal fails the test with its message.
inline ConfigFile read(const std::string& text) {
  auto config = ConfigFile::from_str(text);
  if (!config) {
    ADD_FAILURE() << config.error().message() << "\nin:\n" << text;
    throw std::runtime_error("configuration refused");
  }
  return std::move(*config);
}

}  // namespace velkor_config
