#include "velkor_provisioning/platform/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/service_user.hpp"
#include "platform/temp_file.hpp"
#include "support/log.hpp"
#include "support/overloaded.hpp"
#include "support/signals.hpp"
#include "support/text.hpp"

namespace velkor_provisioning::platform::files {

namespace {

using support::os::ErrorKind;
using support::os::IoError;
using support::text::display;

constexpr std::string_view kLogTarget = "velkor_provisioning::platform::files";
// A failed write is told under the target of the operation that wrote.
constexpr std::string_view kOperationLogTarget = "velkor_provisioning::platform";

bool is_existing_directory(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// mkdir, where a directory that is already there, or that another process makes meanwhile, is
// fine.
std::expected<void, IoError> make_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  const IoError error = IoError::last();  // before stat overwrites errno
  if (is_existing_directory(dir)) return {};
  return std::unexpected(error);
}

std::expected<void, IoError> sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::last());
  }
  return {};
}

// Hands the open file to the service user's group, keeping its owner. A missing user or a
// refused change keeps the writer's group: that only matters to the probe service, so it is
// logged and not an error.
std::expected<void, IoError> hand_to_service_group(int fd, const std::filesystem::path& target) {
  const auto group = primary_group_of(std::string(kServiceUser));
  if (!group) return std::unexpected(group.error());
  if (!group->has_value()) {
    support::log::debug(kLogTarget, "no service user; keeping the writer's group",
                        {{"user", std::string(kServiceUser)}, {"path", display(target)}});
    return {};
  }
  if (::fchown(fd, static_cast<uid_t>(-1), **group) == 0) return {};
  const IoError error = IoError::last();
  if (error.kind() != ErrorKind::PermissionDenied) return std::unexpected(error);
  support::log::debug(kLogTarget, "keeping the writer's ownership",
                      {{"error", error.message()}, {"path", display(target)}});
  return {};
}

// mkdir -p: each missing directory with 0777 before the umask; an existing directory, or one
// that another process makes meanwhile, is fine.
std::expected<void, IoError> create_dir_all(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  auto made = make_dir(dir);
  if (!made && made.error().raw_os_error() == ENOENT) {
    const std::filesystem::path parent = dir.parent_path();
    if (parent == dir) return std::unexpected(made.error());
    if (auto parent_made = create_dir_all(parent); !parent_made) return parent_made;
    made = make_dir(dir);
  }
  return made;
}

}  // namespace

std::string_view to_string(TempFileStep step) {
  switch (step) {
    case TempFileStep::Create:
      return "create temp file in";
    case TempFileStep::Write:
      return "write temp file for";
    case TempFileStep::Rename:
      return "rename temp file to";
  }
  return "";
}

std::string Error::message() const {
  return std::visit(
      support::Overloaded{
          [](const CreateDir& e) {
            return fmt::format("create {}: {}", display(e.path), e.error.message());
          },
          [](const TempFile& e) {
            return fmt::format("{} {}: {}", to_string(e.step), display(e.path), e.error.message());
          },
          [](const NoRandom& e) {
            return fmt::format("no random bytes for a new identity key: {}", e.error.message());
          },
      },
      kind());
}

std::string Error::debug() const {
  return std::visit(
      support::Overloaded{
          [](const CreateDir& e) {
            return fmt::format("CreateDir {{ path: {}, error: {} }}",
                               support::text::quoted(display(e.path)), e.error.debug());
          },
          [](const TempFile& e) {
            constexpr std::string_view kSteps[] = {"Create", "Write", "Rename"};
            return fmt::format("TempFile {{ path: {}, error: {}, step: {} }}",
                               support::text::quoted(display(e.path)), e.error.debug(),
                               kSteps[static_cast<int>(e.step)]);
          },
          [](const NoRandom& e) { return fmt::format("NoRandom({})", e.error.debug()); },
      },
      kind());
}

const IoError* Error::io_error() const {
  if (const auto* e = std::get_if<CreateDir>(&kind())) return &e->error;
  if (const auto* e = std::get_if<TempFile>(&kind())) return &e->error;
  return nullptr;
}

bool Error::permission_denied() const {
  const auto* error = io_error();
  return error != nullptr && error->kind() == ErrorKind::PermissionDenied;
}

std::expected<void, Error> write_atomic(const std::filesystem::path& path,
                                        std::span<const std::uint8_t> contents, mode_t mode) {
  // SIGINT, SIGTERM and SIGHUP wait from before the temporary file exists until after its rename
  // or removal, so that none leaves it behind; the process then ends without going further.
  const support::signals::Hold whole_write;
  const std::filesystem::path parent = path.parent_path();
  const std::filesystem::path dir = parent.empty() ? "." : parent;
  if (auto made = create_dir_all(dir); !made) {
    return std::unexpected(Error::CreateDir{dir, made.error()});
  }

  const auto fail = [&path](TempFileStep step, IoError error) {
    return std::unexpected(Error::TempFile{path, std::move(error), step});
  };

  RandomNames names;
  auto temp = TempFile::create_in(dir, names);
  if (!temp) return fail(TempFileStep::Create, temp.error());

  // From here on, every early return drops `temp`, which removes the temporary file.
  if (auto written = support::os::write_all(temp->fd(), contents); !written) {
    return fail(
        TempFileStep::Write,
        written.error().with_suffix(" at path " + support::text::quoted(display(temp->path()))));
  }
  if (auto synced = sync(temp->fd()); !synced) return fail(TempFileStep::Write, synced.error());
  if (auto handed = hand_to_service_group(temp->fd(), path); !handed) {
    return fail(TempFileStep::Write, handed.error());
  }
  // After the group change, which may clear set-id bits, so the file ends with exactly `mode`.
  if (::chmod(temp->path().c_str(), mode) != 0) return fail(TempFileStep::Write, IoError::last());
  if (auto renamed = temp->persist(path); !renamed) {
    return fail(TempFileStep::Rename, renamed.error());
  }
  return {};
}

std::string write_error(const std::filesystem::path& path, const Error& error) {
  std::string text = error.message();
  support::log::debug(kOperationLogTarget, "write failed",
                      {{"path", display(path)}, {"error", text}});
  return text;
}

}  // namespace velkor_provisioning::platform::files
