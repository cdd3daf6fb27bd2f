// The probe id of a 3.x configuration.

#include "velkor_provisioning/platform.hpp"
#include "velkor_provisioning/platform/legacy.hpp"

namespace velkor_provisioning::platform {

// There are two failures: the file could not be read (LegacyUnreadable with its message), or it
// was read but held no probe id (an empty inner optional gives LegacyNoProbeId).
Pending<support::Uuid> Platform::legacy_probe_id(std::filesystem::path path) const {
  auto read = [path] { return legacy::read_probe_id(path); };
  auto id = co_await blocking(std::move(read));
  if (!id)
    co_return std::unexpected(
        ProvisioningError::LegacyUnreadable{std::move(path), id.error().message()});
  if (!*id) co_return std::unexpected(ProvisioningError::LegacyNoProbeId{std::move(path)});
  // The result is an expected holding an optional, hence the double dereference.
  co_return **id;
}

}  // namespace velkor_provisioning::platform
