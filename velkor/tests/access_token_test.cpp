/*
 * Checks the layout of access_token and the key part it builds from a 32-byte public key. One test
 * compares the key part with what a separate Python process computes for the same keys. One checks
 * the fixed 90-character shape over many random keys, and one builds keys with a chosen remainder
 * modulo 37 to pin every check symbol. Keys come from seeded std::mt19937_64 generators, so every
 * run sees the same inputs.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/process.hpp"
#include "velkor/identity.hpp"

namespace velkor::identity {
namespace {

// The 32 base32 symbols followed by five more, so a value modulo 37 indexes the table directly: 0
// gives '0', 10 gives 'A', 31 gives 'Z' and 36 gives 'U'.
constexpr std::string_view kCheckSymbols = "0123456789ABCDEFGHJKMNPQRSTVWXYZ*~$=U";

// Reads two hex digits per byte for key.size() bytes, so the string needs at least twice that many
// digits.
PublicKey from_hex(std::string_view hex) {
  PublicKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return key;
}

std::string to_hex(const PublicKey& key) {
  std::string hex;
  for (const auto byte : key)
    hex += fmt::format("{:02x}", byte);
  return hex;
}

PublicKey random_key(std::mt19937_64& random) {
  PublicKey key{};
  // Only the low byte of each 64-bit draw is kept.
  for (auto& byte : key)
    byte = static_cast<std::uint8_t>(random());
  return key;
}

// The key parts as Python computes them: the standard base32 encoder with its alphabet mapped onto
// Crockford's, and the check symbol from Python's own big integers.
std::vector<std::string> key_parts_by_python(const std::vector<PublicKey>& keys) {
  // Each key goes on the command line as lowercase hex, and the script prints one line per key in
  // the same order. The caller pairs the lines with the keys by that order. The script strips the
  // base32 padding before mapping the alphabet.
  std::vector<std::string> argv = {
      MARLISK_PYTHON, "-c",
      "import base64, sys\n"
      "table = str.maketrans(\"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567\", "
      "\"0123456789ABCDEFGHJKMNPQRSTVWXYZ\")\n"
      "for h in sys.argv[1:]:\n"
      "    k = bytes.fromhex(h)\n"
      "    text = base64.b32encode(k).decode().rstrip(\"=\").translate(table)\n"
      "    print(text + \"0123456789ABCDEFGHJKMNPQRSTVWXYZ*~$=U\"[int.from_bytes(k, "
      "\"big\") % 37])"};
  for (const auto& key : keys)
    argv.push_back(to_hex(key));
  std::istringstream output(test_support::output_of(argv));
  std::vector<std::string> parts;
  for (std::string line; std::getline(output, line);)
    parts.push_back(line);
  return parts;
}

const support::Uuid kProbeId = support::Uuid::parse("5A0C7E4F-1B2D-4C3E-8F90-A1B2C3D4E5F6").value();

TEST(AccessToken, KeyPartAgreesWithAnIndependentEncoder) {
  std::vector<PublicKey> keys = {
      // RFC 8032, test 1: the public key of the seed 9d61b1...7f60.
      from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"),
      PublicKey{},
  };
  keys.push_back(PublicKey{});
  keys.back().fill(0xff);
  // A fixed seed keeps the random keys the same on every run.
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 64; ++i)
    keys.push_back(random_key(random));

  const auto expected = key_parts_by_python(keys);
  // A missing or failing interpreter shows up as too few lines and stops the test here, before
  // expected is indexed.
  ASSERT_EQ(expected.size(), keys.size()) << "python3 did not answer";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The key part starts after the 36-character id and the colon at index 36.
    EXPECT_EQ(access_token(kProbeId, keys[i]).substr(37), expected[i]) << to_hex(keys[i]);
  }
}

TEST(AccessToken, HasTheFixedShape) {
  std::mt19937_64 random(7);
  const auto other_id = support::Uuid::parse("00000000-0000-4000-8000-000000000001").value();
  for (int i = 0; i < 200; ++i) {
    PublicKey key = random_key(random);
    // Alternate the last bit, which alone decides the 52nd character.
    key.back() = static_cast<std::uint8_t>((key.back() & 0xfe) | (i % 2));
    const std::string token = access_token(kProbeId, key);

    // 36 id characters, one colon, 52 base32 characters for 256 bits (51 × 5 = 255, plus one bit)
    // and one check symbol: 36 + 1 + 52 + 1 = 90.
    ASSERT_EQ(token.size(), 90U);
    // The id is printed in lowercase even though it was parsed from uppercase.
    EXPECT_EQ(token.substr(0, 36), "5a0c7e4f-1b2d-4c3e-8f90-a1b2c3d4e5f6");
    EXPECT_EQ(token[36], ':');
    EXPECT_EQ(token.find(':', 37), std::string::npos);
    for (const char c : token.substr(37, 52)) {
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << token;
    }
    EXPECT_NE(kCheckSymbols.find(token.back()), std::string_view::npos);
    // Index 88 is the 52nd key character. Its five bits are the key's last bit followed by four
    // zero bits, so its value is 0 or 16, which the table maps to '0' or 'G'.
    EXPECT_EQ(token[88], i % 2 == 0 ? '0' : 'G') << token;

    // Changing only the probe id must change only the text before the colon.
    const std::string other = access_token(other_id, key);
    EXPECT_EQ(other.substr(36), token.substr(36));
    EXPECT_NE(other.substr(0, 36), token.substr(0, 36));
  }
}

// 37 × m + r as 32 big-endian bytes, by schoolbook multiplication; m's top byte is zero so the
// product fits.
PublicKey with_remainder(PublicKey m, unsigned r) {
  // Clearing the top byte keeps m below 2^248, so 37 × m + r stays below 2^256 and nothing carries
  // past the first byte.
  m[0] = 0;
  unsigned carry = r;
  for (std::size_t i = m.size(); i-- > 0;) {
    // Each byte takes byte × 37 plus the incoming carry, keeps the low eight bits and passes the
    // rest on. The carry never exceeds 36: 255 × 37 + 36 = 9471, and 9471 >> 8 = 36.
    const unsigned value = m[i] * 37U + carry;
    m[i] = static_cast<std::uint8_t>(value & 0xff);
    carry = value >> 8;
  }
  return m;
}

TEST(AccessToken, CheckSymbolIsTheKeyValueModulo37) {
  struct Case {
    unsigned remainder;
    char symbol;
  };
  // The cases cover both ends of the digits, both ends of the letters and each of the five extra
  // symbols.
  const Case cases[] = {{0, '0'},  {1, '1'},  {10, 'A'}, {31, 'Z'}, {32, '*'},
                        {33, '~'}, {34, '$'}, {35, '='}, {36, 'U'}};
  std::mt19937_64 random(37);
  for (const auto& c : cases) {
    // A small key value is its own remainder.
    PublicKey small{};
    small.back() = static_cast<std::uint8_t>(c.remainder);
    EXPECT_EQ(access_token(kProbeId, small).back(), c.symbol) << c.remainder;

    for (int i = 0; i < 8; ++i) {
      const PublicKey key = with_remainder(random_key(random), c.remainder);
      EXPECT_EQ(access_token(kProbeId, key).back(), c.symbol) << to_hex(key);
    }
  }
}

}  // namespace
}  // namespace velkor::identity
