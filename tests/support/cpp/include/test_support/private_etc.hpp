#pragma once

#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

// Children that see their own files under /etc, in a mount namespace of their own; the machine's
// /etc is never touched.
namespace test_support {

// Why no child can have a private /etc here (no right to mount, no mount namespaces, or a root
// that is no mount point with none between it and /etc, as in a chroot into a plain folder), or
// nothing when one can. Every test that needs one skips with this reason:
//   if (const auto reason = test_support::why_no_private_etc()) GTEST_SKIP() << *reason;
std::optional<std::string> why_no_private_etc();

// In a child: enters a mount namespace of its own in which whatever is mounted over `paths` stays
// there; the reason when that cannot be had.
std::expected<void, std::string> make_mounts_private(std::initializer_list<const char*> paths);

// Runs `body` in a child process whose /etc is an empty tmpfs of its own mount namespace, after
// `setup` has laid out files there, and gives what the body returned.
std::string in_private_etc(const std::function<void()>& setup,
                           const std::function<std::string()>& body);

// Writes a file under the private /etc, making its directories.
void write_etc_file(const std::string& path, const std::string& text);

}  // namespace test_support
