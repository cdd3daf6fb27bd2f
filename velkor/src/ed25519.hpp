#pragma once

#include <cstdint>
#include <span>

#include "velkor/identity.hpp"

namespace velkor::identity {

// The public key of an Ed25519 seed. The expanded secret key that the computation makes on the
// way is overwritten before this returns.
PublicKey ed25519_public_key(std::span<const std::uint8_t, kSeedLength> seed);

}  // namespace velkor::identity
