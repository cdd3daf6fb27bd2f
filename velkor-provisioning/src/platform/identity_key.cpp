#include "velkor_provisioning/platform/identity_key.hpp"

#include "velkor/secret_bytes.hpp"

namespace velkor_provisioning::platform::identity_key {

std::expected<velkor::identity::PublicKey, files::Error> generate(
    const std::filesystem::path& path) {
  velkor::SecretBytes seed(velkor::identity::kSeedLength);
  if (auto filled = support::os::fill_random(seed.bytes()); !filled) {
    return std::unexpected(files::Error::NoRandom{filled.error()});
  }
  const auto public_key = velkor::identity::ProbeIdentity::from_seed(
                              seed.bytes().first<velkor::identity::kSeedLength>())
                              .public_key();
  if (auto written = files::write_atomic(path, seed.bytes(), kMode); !written) {
    return std::unexpected(written.error());
  }
  return public_key;
}

}  // namespace velkor_provisioning::platform::identity_key
