#pragma once

// Types of the provisioning library and the runtime, declared for headers that only name them:
// their own headers bring Asio and the whole provisioning boundary into every unit that includes
// them. A unit that uses one includes its header.
namespace support::runtime {
class Runtime;
}  // namespace support::runtime

namespace velkor_provisioning {
class Provisioning;
struct ConnectionTarget;
struct WellKnownPaths;
namespace maintenance {
class Maintenance;
enum class Artifact;
}  // namespace maintenance
namespace platform {
class Platform;
}  // namespace platform
}  // namespace velkor_provisioning
