// The offline check: what the probe would start with, examined without the network and without
// writing anything.

#include <sys/stat.h>

#include "platform/read_text.hpp"
#include "support/os.hpp"
#include "support/runtime.hpp"
#include "velkor/identity.hpp"
#include "velkor/tls.hpp"
#include "velkor_provisioning/platform.hpp"

namespace velkor_provisioning::platform {

namespace {

using check::CheckProblem;
using support::os::ErrorKind;
using support::os::IoError;

// Anything beyond owner-read and group-read, the special bits included.
constexpr mode_t kForbiddenKeyBits = 07337;

// Appends problems and returns nothing. A missing file gives ConfigMissing, and any other read
// failure gives ConfigUnreadable with the I/O message. Each parse problem becomes its own
// ConfigInvalid entry.
void examine_config(const std::filesystem::path& path, std::vector<CheckProblem>& problems) {
  auto text = read_text(path);
  if (!text) {
    if (text.error().kind() == ErrorKind::NotFound) {
      problems.emplace_back(CheckProblem::ConfigMissing{path});
    } else {
      problems.emplace_back(CheckProblem::ConfigUnreadable{path, text.error().message()});
    }
    return;
  }
  auto config = velkor_config::ConfigFile::from_str(*text);
  if (!config) {
    for (const auto& problem : config.error().problems()) {
      problems.emplace_back(CheckProblem::ConfigInvalid{path, problem});
    }
    return;
  }
  // A configured CA was verified while parsing; without one the probe needs the system store.
  if (config->transport.ca_pem) return;
  // The system store is loaded only to see that it can be; its roots are discarded.
  if (auto roots = velkor::tls::system_roots(); !roots) {
    problems.emplace_back(CheckProblem::TrustStore{roots.error().message()});
  }
}

// Records at most one read problem and stops there. Otherwise a length problem and a mode problem
// can both be recorded.
void examine_key(const std::filesystem::path& path, std::vector<CheckProblem>& problems) {
  {
    const auto file = velkor::identity::read_key_file(path);
    if (!file) {
      if (file.error().kind() == ErrorKind::NotFound) {
        problems.emplace_back(CheckProblem::KeyMissing{path});
      } else {
        problems.emplace_back(CheckProblem::KeyUnreadable{path, file.error().message()});
      }
      return;
    }
    // A wrong length is recorded without returning, so the file's mode is still checked.
    if (file->length != velkor::identity::kSeedLength) {
      problems.emplace_back(
          CheckProblem::KeyLength{path, velkor::identity::kSeedLength, file->length});
    }
  }  // the key bytes are wiped here

  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    // Wrapping the stat error in an identity Error gives it the same message form as a failed key
    // read.
    const velkor::identity::Error error(velkor::identity::Error::Unreadable{path, IoError::last()});
    problems.emplace_back(CheckProblem::KeyUnreadable{path, error.message()});
    return;
  }
  // The mask drops the file-type bits and keeps the permission and special bits.
  const mode_t mode = status.st_mode & 07777;
  // 0400 and 0440 pass. 0600 keeps 0200 after the mask and is flagged; 0444 keeps 0004 and is
  // flagged too.
  if ((mode & kForbiddenKeyBits) != 0) problems.emplace_back(CheckProblem::KeyMode{path, mode});
}

}  // namespace

asio::awaitable<std::vector<CheckProblem>> Platform::check(
    std::optional<std::filesystem::path> config_path,
    std::optional<std::filesystem::path> secret_path) const {
  // Path resolution stops at the first missing location and returns that single problem, without
  // examining any file.
  const auto well_known = well_known_paths();
  auto config = given_or_well_known(std::move(config_path), well_known.config_path);
  if (!config) co_return std::vector{CheckProblem(CheckProblem::NoWellKnownPath{"configuration"})};
  auto key = given_or_well_known(std::move(secret_path), well_known.secret_path);
  if (!key) co_return std::vector{CheckProblem(CheckProblem::NoWellKnownPath{"identity key"})};

  // The paths are moved into the lambda, which runs on the blocking pool. The configuration is
  // examined before the key, so its problems come first in the list.
  auto examine = [config = std::move(*config), key = std::move(*key)] {
    std::vector<CheckProblem> problems;
    examine_config(config, problems);
    examine_key(key, problems);
    return problems;
  };
  co_return co_await support::runtime::blocking(std::move(examine));
}

}  // namespace velkor_provisioning::platform
