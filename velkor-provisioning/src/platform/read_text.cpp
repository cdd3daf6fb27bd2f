#include "platform/read_text.hpp"

#include "support/os.hpp"
#include "support/text.hpp"

namespace velkor_provisioning::platform {

namespace {

using support::os::IoError;

}  // namespace

std::expected<std::string, IoError> read_text(const std::filesystem::path& path) {
  auto text = support::os::read_file(path);
  if (!text) return text;
  if (!support::text::is_valid_utf8(*text)) {
    return std::unexpected(
        IoError::custom(support::os::ErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  return text;
}

}  // namespace velkor_provisioning::platform
