// The identity key file: read for the access token, or made anew.

#include "support/os.hpp"
#include "support/runtime.hpp"
#include "velkor/identity.hpp"
#include "velkor/secret_bytes.hpp"
#include "velkor_i18n/lib.hpp"
#include "velkor_provisioning/platform.hpp"
#include "velkor_provisioning/platform/files.hpp"

namespace velkor_provisioning::platform {

namespace {

using support::os::ErrorKind;

// Read for owner and group.
constexpr mode_t kKeyMode = 0440;

Identity identity_for(const support::Uuid& probe_id, const velkor::identity::PublicKey& public_key,
                      std::filesystem::path path) {
  std::string token = velkor::identity::access_token(probe_id, public_key);
  std::string message =
      velkor_i18n::translate(velkor_i18n::key::WizardMessage::AccessToken, {{"token", token}});
  return Identity{std::move(token), std::move(message), std::move(path)};
}

// The error of a key file that yields no identity.
ProvisioningError read_failure(const std::filesystem::path& path,
                               const velkor::identity::Error& error) {
  const auto* unreadable = std::get_if<velkor::identity::Error::Unreadable>(&error.kind());
  if (unreadable && unreadable->error.kind() == ErrorKind::NotFound) {
    return ProvisioningError::NoIdentity{path};
  }
  const bool denied = unreadable && unreadable->error.kind() == ErrorKind::PermissionDenied;
  return ProvisioningError::IdentityFailed{IdentityOperation::Read, path, error.message(), denied};
}

// Draws a new seed from the kernel, writes it atomically to `path` and returns its public key.
// The seed never leaves this call: every copy is wiped, whether or not the write succeeds.
// Blocking.
std::expected<velkor::identity::PublicKey, files::Error> generate(
    const std::filesystem::path& path) {
  velkor::SecretBytes seed(velkor::identity::kSeedLength);
  if (auto filled = support::os::fill_random(seed.bytes()); !filled) {
    return std::unexpected(files::Error::NoRandom{filled.error()});
  }
  const auto public_key = velkor::identity::ProbeIdentity::from_seed(
                              seed.bytes().first<velkor::identity::kSeedLength>())
                              .public_key();
  if (auto written = files::write_atomic(path, seed.bytes(), kKeyMode); !written) {
    return std::unexpected(written.error());
  }
  return public_key;
}

}  // namespace

Pending<Identity> Platform::load_identity(std::optional<std::filesystem::path> key_path,
                                          support::Uuid probe_id) const {
  auto path = given_or_well_known(std::move(key_path), well_known_paths().secret_path);
  if (!path) co_return std::unexpected(std::move(path.error()));
  // The seed stays in the worker; only the public key comes back.
  using Loaded = std::expected<velkor::identity::PublicKey, velkor::identity::Error>;
  auto load = [path = *path]() -> Loaded {
    auto identity = velkor::identity::ProbeIdentity::load(path);
    if (!identity) return std::unexpected(std::move(identity.error()));
    return identity->public_key();
  };
  auto public_key = co_await support::runtime::blocking(std::move(load));
  if (!public_key) co_return std::unexpected(read_failure(*path, public_key.error()));
  co_return identity_for(probe_id, *public_key, std::move(*path));
}

Pending<Identity> Platform::generate_identity(std::optional<std::filesystem::path> key_path,
                                              support::Uuid probe_id) const {
  auto path = given_or_well_known(std::move(key_path), well_known_paths().secret_path);
  if (!path) co_return std::unexpected(std::move(path.error()));
  auto work = [path = *path]() -> std::expected<velkor::identity::PublicKey, ProvisioningError> {
    auto generated = generate(path);
    if (generated) return *generated;
    return std::unexpected(ProvisioningError::IdentityFailed{
        IdentityOperation::Generate, path, files::write_error(path, generated.error()),
        generated.error().permission_denied()});
  };
  auto public_key = co_await support::runtime::blocking(std::move(work));
  if (!public_key) co_return std::unexpected(std::move(public_key.error()));
  co_return identity_for(probe_id, *public_key, std::move(*path));
}

}  // namespace velkor_provisioning::platform
