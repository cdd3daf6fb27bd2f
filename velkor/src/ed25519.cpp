#include "ed25519.hpp"

#include <gmp.h>
#include <nettle/eddsa.h>
#include <string.h>

#include <algorithm>
#include <mutex>

namespace velkor::identity {

namespace {

// Nettle expands the seed into the secret scalar inside its own scratch memory, which it takes from
// GMP's allocator and releases without clearing. Chaining a wiping step in front of the allocator's
// release functions clears that scratch (and every other GMP block) before it goes back.
void* (*previous_allocate)(std::size_t) = nullptr;
void (*previous_free)(void*, std::size_t) = nullptr;

void wiping_free(void* block, std::size_t size) {
  if (block != nullptr) explicit_bzero(block, size);
  previous_free(block, size);
}

void* wiping_reallocate(void* block, std::size_t old_size, std::size_t new_size) {
  void* moved = previous_allocate(new_size);
  if (block != nullptr) {
    std::memcpy(moved, block, std::min(old_size, new_size));
    wiping_free(block, old_size);
  }
  return moved;
}

void install_wiping_allocator() {
  static std::once_flag once;
  std::call_once(once, [] {
    mp_get_memory_functions(&previous_allocate, nullptr, &previous_free);
    mp_set_memory_functions(previous_allocate, wiping_reallocate, wiping_free);
  });
}

// The hash state and the 64-byte expansion of the seed live in Nettle's stack frames. This
// overwrites the stack area below the caller, where those frames were, once they are gone.
[[gnu::noinline]] void wipe_stack_below_caller() {
  unsigned char area[16384];
  explicit_bzero(area, sizeof area);
  asm volatile("" : : "r"(area) : "memory");
}

[[gnu::noinline]] void derive(std::uint8_t* public_key, const std::uint8_t* seed) {
  ed25519_sha512_public_key(public_key, seed);
}

}  // namespace

PublicKey ed25519_public_key(std::span<const std::uint8_t, kSeedLength> seed) {
  install_wiping_allocator();
  PublicKey public_key{};
  derive(public_key.data(), seed.data());
  wipe_stack_below_caller();
  return public_key;
}

}  // namespace velkor::identity
