// Files read as UTF-8 text, the CA PEM file among them.

#include "platform/read_text.hpp"

#include "support/text.hpp"
#include "velkor_provisioning/lib.hpp"

namespace velkor_provisioning::platform {

// The whole buffer is read first and only then checked, so one invalid byte anywhere makes the
// file fail as InvalidData instead of yielding part of its text.
std::expected<std::string, support::os::IoError> read_text(const std::filesystem::path& path) {
  auto text = support::os::read_file(path);
  if (!text) return text;
  if (!support::text::is_valid_utf8(*text)) {
    return std::unexpected(support::os::IoError::custom(support::os::ErrorKind::InvalidData,
                                                        "stream did not contain valid UTF-8"));
  }
  return text;
}

}  // namespace velkor_provisioning::platform

namespace velkor_provisioning {

std::expected<velkor_config::tls::CaPem, ProvisioningError> read_ca_pem(
    const std::filesystem::path& path) {
  auto text = platform::read_text(path);
  // A read failure, including text that is not UTF-8, keeps only its message in CaPemUnreadable; a
  // parse failure below keeps CaPem's own error in CaPemInvalid, so the two stay distinct.
  if (!text)
    return std::unexpected(ProvisioningError::CaPemUnreadable{path, text.error().message()});
  auto pem = velkor_config::tls::CaPem::from_str(*text);
  if (!pem) return std::unexpected(ProvisioningError::CaPemInvalid{path, std::move(pem.error())});
  return std::move(*pem);
}

}  // namespace velkor_provisioning
