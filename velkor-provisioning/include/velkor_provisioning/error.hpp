#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/error.hpp"
#include "velkor_config/file.hpp"
#include "velkor_config/tls.hpp"

namespace velkor_provisioning {

// The identity step that failed.
enum class IdentityOperation { Read, Generate };

// "read" or "generate".
std::string_view to_string(IdentityOperation operation);
// "Read" or "Generate".
std::string_view debug(IdentityOperation operation);

class ProvisioningError;

// The cases of ProvisioningError.
struct ProvisioningErrorCases {
  struct ConfigMissing {
    std::filesystem::path path;
  };
  // An existing configuration whose settings cannot be kept; the only case with a source.
  struct ExistingConfigUnusable {
    explicit ExistingConfigUnusable(ProvisioningError wrapped);
    ExistingConfigUnusable(const ExistingConfigUnusable& other);
    ExistingConfigUnusable(ExistingConfigUnusable&&) noexcept;
    ExistingConfigUnusable& operator=(const ExistingConfigUnusable& other);
    ExistingConfigUnusable& operator=(ExistingConfigUnusable&&) noexcept;
    ~ExistingConfigUnusable();

    std::unique_ptr<ProvisioningError> source;  // never null
  };
  struct ConfigUnreadable {
    std::filesystem::path path;
    std::string message;
  };
  struct ConfigInvalid {
    std::filesystem::path path;
    velkor_config::ConfigErrors problems;
  };
  struct ConfigNotWritten {
    std::filesystem::path path;
    std::string message;
    bool permission_denied;
  };
  struct NoWellKnownPath {};
  struct AdapterUnreachable {
    std::string address;
    std::string message;
  };
  struct ThumbprintMismatch {
    std::string expected;
    std::string fetched;
  };
  struct CaPemAndThumbprint {};
  struct CaPemUnreadable {
    std::filesystem::path path;
    std::string message;
  };
  struct CaPemInvalid {
    std::filesystem::path path;
    velkor_config::tls::ParseCaPemError error;
  };
  struct AnchorNotCa {};
  struct InvalidFetchedCa {
    velkor_config::tls::ParseCaPemError error;
  };
  struct ServerNameMismatch {
    std::string name;
    std::vector<std::string> dns_names;
  };
  struct EmptyName {};
  struct NilProbeId {};
  struct IdAndMigrateFrom {};
  struct NoAddress {};
  struct LegacyUnreadable {
    std::filesystem::path path;
    std::string message;
  };
  struct LegacyNoProbeId {
    std::filesystem::path path;
  };
  struct NoIdentity {
    std::filesystem::path path;
  };
  struct IdentityFailed {
    IdentityOperation operation;
    std::filesystem::path path;
    std::string message;
    bool permission_denied;
  };
  struct ServiceControl {
    std::string message;
  };
  struct Unsupported {
    std::string operation;
  };

  using Kind =
      std::variant<ConfigMissing, ExistingConfigUnusable, ConfigUnreadable, ConfigInvalid,
                   ConfigNotWritten, NoWellKnownPath, AdapterUnreachable, ThumbprintMismatch,
                   CaPemAndThumbprint, CaPemUnreadable, CaPemInvalid, AnchorNotCa, InvalidFetchedCa,
                   ServerNameMismatch, EmptyName, NilProbeId, IdAndMigrateFrom, NoAddress,
                   LegacyUnreadable, LegacyNoProbeId, NoIdentity, IdentityFailed, ServiceControl,
                   Unsupported>;
};

// The one error of every provisioning operation; its texts are the messages the user reads.
class ProvisioningError : public support::error::Cases<ProvisioningErrorCases> {
 public:
  using Cases::Cases;

  // Defined in error.cpp, so that the copies, moves and destruction of the 24 cases are compiled
  // once rather than in every unit that passes an error along.
  ProvisioningError(const ProvisioningError& other);
  ProvisioningError(ProvisioningError&& other) noexcept;
  ProvisioningError& operator=(const ProvisioningError& other);
  ProvisioningError& operator=(ProvisioningError&& other) noexcept;
  ~ProvisioningError();

  std::string message() const;
  std::string debug() const;
  // The wrapped error of ExistingConfigUnusable; null for every other case.
  const ProvisioningError* source() const;
};

}  // namespace velkor_provisioning
