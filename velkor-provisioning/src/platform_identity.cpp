// The identity key file.

#include "support/os.hpp"
#include "velkor/identity.hpp"
#include "velkor_i18n/lib.hpp"
#include "velkor_provisioning/platform.hpp"
#include "velkor_provisioning/platform/identity_key.hpp"

namespace velkor_provisioning::platform {

namespace {
using support::os::ErrorKind;

// An explicitly given key path wins; otherwise the platform's well-known secret path is used. With
// neither, the result is NoWellKnownPath, and no file is touched.
std::expected<std::filesystem::path, ProvisioningError> key_path_or_well_known(
    const Platform& platform, std::optional<std::filesystem::path> key_path) {
  if (key_path) return std::move(*key_path);
  if (auto well_known = platform.well_known_paths().secret_path) return std::move(*well_known);
  return std::unexpected(ProvisioningError::NoWellKnownPath{});
}

// Derives the access token from the probe id and the public key, and a translated message that
// embeds that token under the placeholder "token". Both loading and generating end here, so an
// identity always pairs the token with its own message and key path.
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
  // A read that failed with NotFound becomes NoIdentity, so callers can tell a missing key from a
  // broken one. Every other failure, including one that is not Unreadable at all, becomes
  // IdentityFailed for Read.
  const auto* unreadable = std::get_if<velkor::identity::Error::Unreadable>(&error.kind());
  if (unreadable && unreadable->error.kind() == ErrorKind::NotFound) {
    return ProvisioningError::NoIdentity{path};
  }
  // The flag stays false for errors that are not Unreadable, such as a key file of the wrong
  // length.
  const bool denied = unreadable && unreadable->error.kind() == ErrorKind::PermissionDenied;
  return ProvisioningError::IdentityFailed{IdentityOperation::Read, path, error.message(), denied};
}

}  // namespace

// Resolves the path, loads the key file on a blocking worker, and maps any failure through
// read_failure.
Pending<Identity> Platform::load_identity(std::optional<std::filesystem::path> key_path,
                                          support::Uuid probe_id) const {
  auto path = key_path_or_well_known(*this, std::move(key_path));
  if (!path) co_return std::unexpected(std::move(path.error()));
  // The seed stays in the worker; only the public key comes back.
  using Loaded = std::expected<velkor::identity::PublicKey, velkor::identity::Error>;
  // The worker gets a copy of the path, so *path stays valid for the error and for the returned
  // Identity.
  auto load = [path = *path]() -> Loaded {
    auto identity = velkor::identity::ProbeIdentity::load(path);
    if (!identity) return std::unexpected(std::move(identity.error()));
    return identity->public_key();
  };
  auto public_key = co_await blocking(std::move(load));
  if (!public_key) co_return std::unexpected(read_failure(*path, public_key.error()));
  co_return identity_for(probe_id, *public_key, std::move(*path));
}

// Resolves the path the same way as load_identity but creates a new key. Here a missing file gets
// no special case: every failure becomes IdentityFailed for Generate.
Pending<Identity> Platform::generate_identity(std::optional<std::filesystem::path> key_path,
                                              support::Uuid probe_id) const {
  auto path = key_path_or_well_known(*this, std::move(key_path));
  if (!path) co_return std::unexpected(std::move(path.error()));
  auto generate = [path =
                       *path]() -> std::expected<velkor::identity::PublicKey, ProvisioningError> {
    auto generated = identity_key::generate(path);
    if (generated) return *generated;
    const auto* io_error = generated.error().io_error();
    const bool denied = io_error && io_error->kind() == ErrorKind::PermissionDenied;
    return std::unexpected(ProvisioningError::IdentityFailed{
        IdentityOperation::Generate, path, write_error(path, generated.error()), denied});
  };
  auto public_key = co_await blocking(std::move(generate));
  // The error was already built inside the worker, so it is passed through unchanged.
  if (!public_key) co_return std::unexpected(std::move(public_key.error()));
  co_return identity_for(probe_id, *public_key, std::move(*path));
}

}  // namespace velkor_provisioning::platform
