#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "support/error.hpp"
#include "velkor_config/file.hpp"

// The findings of the offline check of a probe's configuration and identity key.
namespace velkor_provisioning::check {

// The cases of CheckProblem.
struct CheckProblemCases {
  struct ConfigMissing {
    std::filesystem::path path;
  };
  struct ConfigUnreadable {
    std::filesystem::path path;
    std::string message;
  };
  struct ConfigInvalid {
    std::filesystem::path path;
    velkor_config::ConfigProblem problem;
  };
  struct KeyMissing {
    std::filesystem::path path;
  };
  struct KeyUnreadable {
    std::filesystem::path path;
    std::string message;
  };
  struct KeyLength {
    std::filesystem::path path;
    std::size_t expected;
    std::size_t found;
  };
  struct KeyMode {
    std::filesystem::path path;
    mode_t mode;  // the twelve permission bits
  };
  // The system trust store that a configuration without a CA relies on is unusable.
  struct TrustStore {
    std::string message;
  };
  struct NoWellKnownPath {
    std::string_view what;  // "configuration" or "identity key"
  };
  using Kind = std::variant<ConfigMissing, ConfigUnreadable, ConfigInvalid, KeyMissing,
                            KeyUnreadable, KeyLength, KeyMode, TrustStore, NoWellKnownPath>;
};

// One finding; only KeyMode is a warning, every other is a problem that stops the probe.
class CheckProblem : public support::error::Cases<CheckProblemCases> {
 public:
  using Cases::Cases;

  std::string message() const;
  // True for a finding the probe only logs: a key file mode beyond owner-read and group-read.
  bool is_warning() const { return is<KeyMode>(); }
};

}  // namespace velkor_provisioning::check
