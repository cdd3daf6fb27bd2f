/*
 * Checks how TempFile::create_in picks a free name in a directory through a NameSource, and what
 * becomes of the file afterwards. ScriptedNames feeds fixed names so that collisions can be staged
 * against files written beforehand, and it records the order of reseed and draw calls. RandomNames
 * supplies real names where the exact name does not matter. The tests cover retrying on a taken
 * name, giving up after 65536 draws, removal on destruction unless persisted, absolute paths from
 * a relative directory, and the alphabet of drawn names.
 */
#include "platform/temp_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "test_support/files.hpp"

namespace velkor_provisioning::platform::files {
namespace {

using test_support::mode_of;
using test_support::temp_files_in;
using test_support::TempDir;

// Hands out the names it was given (the last one again once they run out) and records the calls.
class ScriptedNames final : public NameSource {
 public:
  // The list must hold at least one name, since draw indexes size() - 1 once the list is spent.
  explicit ScriptedNames(std::vector<std::string> names) : names_(std::move(names)) {}
  std::expected<void, support::os::IoError> reseed() override {
    calls.push_back("reseed");
    return {};
  }
  std::string draw() override {
    calls.push_back("draw");
    // Clamping to the last index makes a one-name list collide forever, which
    // GivesUpAfter65536TakenNames relies on.
    const std::string name = names_[std::min(next_, names_.size() - 1)];
    ++next_;
    return name;
  }
  std::vector<std::string> calls;

 private:
  std::vector<std::string> names_;
  std::size_t next_ = 0;
};

// The first three scripted names match the files written below, so three attempts collide. The
// recorded calls show one reseed before the first draw and another before the fourth. The taken
// files must keep their contents, so a collision never overwrites an existing file.
TEST(TempFile, DrawsAgainOnACollisionAndReseedsBeforeTheFourthAttempt) {
  const TempDir dir;
  for (const char* taken : {".velkor-aaaaaa", ".velkor-bbbbbb", ".velkor-cccccc"}) {
    test_support::write_file(dir / taken, "taken");
  }
  ScriptedNames names({"aaaaaa", "bbbbbb", "cccccc", "dddddd"});
  auto temp = TempFile::create_in(dir.path(), names);
  ASSERT_TRUE(temp.has_value()) << temp.error().message();
  EXPECT_EQ(temp->path(), dir / ".velkor-dddddd");
  EXPECT_EQ(mode_of(temp->path()), 0600U);
  EXPECT_EQ(names.calls,
            (std::vector<std::string>{"reseed", "draw", "draw", "draw", "reseed", "draw"}));
  for (const char* taken : {".velkor-aaaaaa", ".velkor-bbbbbb", ".velkor-cccccc"}) {
    EXPECT_EQ(test_support::read_file(dir / taken), "taken");
  }
}

// With the only name taken, each of the 65536 draws collides. The error kind is AlreadyExists, and
// the directory still holds only the file written here.
TEST(TempFile, GivesUpAfter65536TakenNames) {
  const TempDir dir;
  test_support::write_file(dir / ".velkor-zzzzzz", "taken");
  ScriptedNames names({"zzzzzz"});
  const auto temp = TempFile::create_in(dir.path(), names);
  ASSERT_FALSE(temp.has_value());
  EXPECT_EQ(temp.error().message(),
            "too many temporary files exist at path \"" + dir.path().string() + "\"");
  EXPECT_EQ(temp.error().kind(), support::os::ErrorKind::AlreadyExists);
  EXPECT_EQ(std::count(names.calls.begin(), names.calls.end(), "draw"), 65536);
  EXPECT_EQ(temp_files_in(dir.path()).size(), 1U);
}

TEST(TempFile, IsRemovedUnlessPersisted) {
  const TempDir dir;
  RandomNames names;
  {
    auto dropped = TempFile::create_in(dir.path(), names);
    ASSERT_TRUE(dropped.has_value());
    EXPECT_EQ(temp_files_in(dir.path()).size(), 1U);
  }
  EXPECT_TRUE(temp_files_in(dir.path()).empty());

  auto kept = TempFile::create_in(dir.path(), names);
  ASSERT_TRUE(kept.has_value());
  // Persisting moves the file to target, so destroying the moved-into TempFile on the next line
  // must not remove anything.
  ASSERT_TRUE(kept->persist(dir / "target").has_value());
  { const TempFile gone = std::move(*kept); }
  EXPECT_TRUE(std::filesystem::exists(dir / "target"));
  EXPECT_TRUE(temp_files_in(dir.path()).empty());
}

TEST(TempFile, ARelativeDirectoryGivesAnAbsolutePath) {
  const TempDir dir;
  const auto before = std::filesystem::current_path();
  // The working directory is restored before any ASSERT, so a failing check cannot return with it
  // still changed.
  std::filesystem::current_path(dir.path());
  RandomNames names;
  auto temp = TempFile::create_in(".", names);
  std::filesystem::current_path(before);
  ASSERT_TRUE(temp.has_value());
  // An absolute path stays valid after the working directory has been restored.
  EXPECT_TRUE(temp->path().is_absolute());
  EXPECT_EQ(std::filesystem::canonical(temp->path().parent_path()),
            std::filesystem::canonical(dir.path()));
}

TEST(RandomNames, DrawsSixCharactersFromAllLettersAndDigits) {
  RandomNames names;
  ASSERT_TRUE(names.reseed().has_value());
  std::set<char> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string name = names.draw();
    ASSERT_EQ(name.size(), 6U);
    seen.insert(name.begin(), name.end());
  }
  // 12,000 uniform draws miss one of the 62 characters with a chance below 1e-80.
  std::string all;
  for (const char c : seen)
    all += c;
  // std::set keeps the characters in ascending order: 10 digits, then 26 upper-case and 26
  // lower-case letters, 62 in all.
  EXPECT_EQ(all, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}

}  // namespace
}  // namespace velkor_provisioning::platform::files
