#pragma once

#include <expected>
#include <filesystem>

#include "velkor/identity.hpp"
#include "velkor_provisioning/platform/files.hpp"

// Making a new identity key file.
namespace velkor_provisioning::platform::identity_key {

// The key file's permission bits: read for owner and group.
inline constexpr mode_t kMode = 0440;

// Draws a new seed from the kernel, writes it atomically to `path` and returns its public key.
// The seed never leaves this call: every copy is wiped, whether or not the write succeeds.
// Blocking.
std::expected<velkor::identity::PublicKey, files::Error> generate(
    const std::filesystem::path& path);

}  // namespace velkor_provisioning::platform::identity_key
