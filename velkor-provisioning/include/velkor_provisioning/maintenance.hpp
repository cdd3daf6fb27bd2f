#pragma once

// The files that provisioning creates and that an administrator may remove.
namespace velkor_provisioning::maintenance {

// In clearing order: the identity key first.
enum class Artifact { IdentityKey, Config };

}  // namespace velkor_provisioning::maintenance
