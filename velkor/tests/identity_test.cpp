/*
 * Tests ProbeIdentity: a 32-byte seed must yield the listed public key, a move must keep that key,
 * and load must accept exactly a 32-byte file and reject others with set messages. Compile-time
 * checks pin that neither the identity nor SecretBytes can be copied. The KeyFile fixture writes
 * its files into a temporary directory that lasts for one test.
 */
#include "velkor/identity.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <type_traits>

#include "test_support/files.hpp"

namespace velkor::identity {
namespace {

// These fail the build, not a test run, if ProbeIdentity or SecretBytes become copyable or if the
// identity's move can throw.
static_assert(!std::is_copy_constructible_v<ProbeIdentity>);
static_assert(std::is_nothrow_move_constructible_v<ProbeIdentity>);
static_assert(!std::is_copy_constructible_v<SecretBytes>);

// Two hex digits per byte: 64 digits give the 32 bytes.
std::array<std::uint8_t, 32> bytes_from_hex(std::string_view hex) {
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return out;
}

struct Rfc8032Vector {
  std::string_view seed;
  std::string_view public_key;
};

// RFC 8032, section 7.1, tests 1 to 3.
constexpr Rfc8032Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"},
};

TEST(ProbeIdentity, DerivesTheStandardPublicKeyFromTheSeed) {
  for (const auto& vector : kVectors) {
    const auto seed = bytes_from_hex(vector.seed);
    const ProbeIdentity identity = ProbeIdentity::from_seed(seed);
    EXPECT_EQ(identity.public_key(), bytes_from_hex(vector.public_key)) << vector.seed;

    // A moved identity keeps its key.
    ProbeIdentity moved = ProbeIdentity::from_seed(seed);
    // Only the move target is checked; the moved-from identity is not used again.
    const ProbeIdentity target = std::move(moved);
    EXPECT_EQ(target.public_key(), bytes_from_hex(vector.public_key));
  }
}

class KeyFile : public ::testing::Test {
 protected:
  std::filesystem::path write(std::string_view name, std::string_view contents) {
    const auto path = dir_ / name;
    test_support::write_file(path, contents);
    return path;
  }

  // temp_ is declared before dir_, so it is constructed first, and dir_ is initialised from its
  // path.
  const test_support::TempDir temp_;
  const std::filesystem::path dir_ = temp_.path();
};

TEST_F(KeyFile, LoadsA32ByteSeed) {
  const auto seed = bytes_from_hex(kVectors[0].seed);
  // The seed is written as its 32 raw bytes, not as hex.
  const auto path = write("key", std::string_view(reinterpret_cast<const char*>(seed.data()), 32));
  const auto identity = ProbeIdentity::load(path);
  ASSERT_TRUE(identity.has_value()) << identity.error().message();
  EXPECT_EQ(identity->public_key(), bytes_from_hex(kVectors[0].public_key));
}

TEST_F(KeyFile, RejectsWhatIsNotAReadable32ByteFile) {
  struct Case {
    std::string name;
    std::filesystem::path path;
    std::string expected;
  };
  std::filesystem::create_directory(dir_ / "folder");
  // 32 bytes plus a line end makes 33, one byte over the required length.
  const std::string seed_and_line_end = std::string(32, 'k') + "\n";
  // The length cases report the byte count found. The read cases report the OS error text with its
  // number, and every message carries the full path.
  const Case cases[] = {
      {"33 bytes", write("long", seed_and_line_end),
       fmt::format("signing-key file {}/long must be exactly 32 bytes, found 33", dir_.string())},
      {"empty", write("empty", ""),
       fmt::format("signing-key file {}/empty must be exactly 32 bytes, found 0", dir_.string())},
      {"missing", dir_ / "missing",
       fmt::format("read signing-key file {}/missing: No such file or directory (os error 2)",
                   dir_.string())},
      {"directory", dir_ / "folder",
       fmt::format("read signing-key file {}/folder: Is a directory (os error 21)", dir_.string())},
  };
  for (const auto& c : cases) {
    const auto result = ProbeIdentity::load(c.path);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message(), c.expected) << c.name;
    // The file's content never appears in the error.
    EXPECT_EQ(result.error().debug().find("kkkk"), std::string::npos) << c.name;
  }

  const auto missing = ProbeIdentity::load(dir_ / "missing");
  // kind() exposes the variant, so the structured error can be checked as well as its text: the
  // missing file is Unreadable with NotFound, and the long file is WrongLength with found equal to
  // 33.
  const auto* unreadable = std::get_if<Error::Unreadable>(&missing.error().kind());
  ASSERT_NE(unreadable, nullptr);
  EXPECT_EQ(unreadable->error.kind(), support::os::ErrorKind::NotFound);
  EXPECT_EQ(std::get<Error::WrongLength>(ProbeIdentity::load(dir_ / "long").error().kind()).found,
            33U);
}

}  // namespace
}  // namespace velkor::identity
