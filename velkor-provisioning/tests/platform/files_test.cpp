/*
 * Tests the platform files module: the Error type's messages and IO error kinds, write_error's
 * debug log, and write_atomic. write_atomic puts contents at a path through a temporary file named
 * .velkor- and six letters or digits in the target's directory, which is then renamed over the
 * target. The cases check that missing directories are created and the file gets exactly its mode
 * whatever the umask. They also check that each failing step reports its step, path and OS error
 * and leaves no temporary file, and that a writer killed at any moment leaves the old or the new
 * file whole.
 */
#include "velkor_provisioning/platform/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <regex>
#include <thread>

#include "support/text.hpp"
#include "test_support/files.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/process.hpp"

namespace velkor_provisioning::platform::files {
namespace {

using test_support::in_child;
using test_support::mode_of;
using test_support::read_file;
using test_support::temp_files_in;
using test_support::TempDir;
using test_support::write_file;

// Sets the process umask for the life of the value.
class Umask {
 public:
  // umask returns the previous mask, which the destructor puts back, so a mask set in a scope ends
  // with that scope.
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

std::string quoted_temp_path_pattern(const std::filesystem::path& dir) {
  // The quoted temporary path: the directory, then ".velkor-" and six letters or digits.
  std::string escaped;
  for (const char c : dir.string()) {
    // Escapes regex metacharacters so the directory, which may contain dots, matches literally.
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  // The temporary file's six random characters are matched by class, not by value.
  return " at path \"" + escaped + "/\\.velkor-[A-Za-z0-9]{6}\"";
}

TEST(FilesError, ShowsTheFailedStepThePathAndTheCause) {
  const auto denied = support::os::IoError::from_errno(EACCES);
  struct Case {
    Error error;
    std::string expected;
  };
  // The non-UTF-8 byte \xff in a path is rendered as U+FFFD, the bytes EF BF BD, so the message is
  // valid UTF-8.
  const Case cases[] = {
      {Error(Error::CreateDir{"/etc/hollvik/ostrelprobe", denied}),
       "create /etc/hollvik/ostrelprobe: Permission denied (os error 13)"},
      {Error(Error::TempFile{"/x/key", denied, TempFileStep::Create}),
       "create temp file in /x/key: Permission denied (os error 13)"},
      {Error(Error::TempFile{"/x/key", denied, TempFileStep::Write}),
       "write temp file for /x/key: Permission denied (os error 13)"},
      {Error(Error::TempFile{"/x/key", denied, TempFileStep::Rename}),
       "rename temp file to /x/key: Permission denied (os error 13)"},
      {Error(Error::TempFile{"/x/\xff.toml", denied, TempFileStep::Rename}),
       "rename temp file to /x/\xEF\xBF\xBD.toml: Permission denied (os error 13)"},
      {Error(Error::NoRandom{support::os::IoError::from_errno(ENOSYS)}),
       "no random bytes for a new identity key: Function not implemented (os error 38)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.expected);
    EXPECT_EQ(fmt::format("{}", c.error), c.expected);
  }
  for (const auto step : {TempFileStep::Create, TempFileStep::Write, TempFileStep::Rename}) {
    // 'create temp file in', 'write temp file for' and 'rename temp file to' in the messages above
    // are each 19 characters long.
    EXPECT_EQ(to_string(step).size(), 19U);
  }
  // The random source's failure is no file operation: it never counts as a denied write.
  EXPECT_EQ(cases[5].error.io_error(), nullptr);
  ASSERT_NE(cases[0].error.io_error(), nullptr);
  // A failed directory creation exposes its IO error, so callers can tell a permission problem
  // from other failures.
  EXPECT_EQ(cases[0].error.io_error()->kind(), support::os::ErrorKind::PermissionDenied);
}

TEST(WriteError, LogsTheFailedWriteAtDebugAndGivesItsText) {
  const test_support::LogCapture events;
  const Error error(Error::TempFile{"/etc/p\xff.toml", support::os::IoError::from_errno(EACCES),
                                    TempFileStep::Create});
  const std::string text = write_error("/etc/p\xff.toml", error);
  EXPECT_EQ(text, error.message());
  // The logged path gets the same U+FFFD rendering, and the returned text follows error=
  // unchanged.
  EXPECT_EQ(events.lines(),
            std::vector<std::string>{"DEBUG velkor_provisioning::platform: write failed "
                                     "path=/etc/p\xEF\xBF\xBD.toml error=" +
                                     text});
}

TEST(WriteAtomic, CreatesMissingDirectoriesAndTheFile) {
  const TempDir dir;
  // Fixes the umask so the modes of the created directories are predictable.
  const Umask umask(022);
  const auto path = dir / "a/b/c/probe.toml";
  ASSERT_TRUE(write_atomic(path, std::string_view("id = 1\n"), 0640).has_value());
  EXPECT_EQ(read_file(path), "id = 1\n");
  EXPECT_EQ(mode_of(dir / "a"), 0755U);
  EXPECT_EQ(mode_of(dir / "a/b/c"), 0755U);
  // Nothing but probe.toml remains: the temporary file was renamed away.
  EXPECT_TRUE(temp_files_in(dir / "a/b/c").empty());
}

TEST(WriteAtomic, GivesExactlyTheContentsAndModeWhateverTheUmask) {
  struct Case {
    std::string contents;
    mode_t mode;
    mode_t umask;
  };
  // Umasks range from 0 to 0777, one removing every bit, yet each file must get exactly its mode;
  // the contents include empty text, 300 000 bytes and NUL bytes.
  const Case cases[] = {
      {"", 0640, 022},
      {"x", 0440, 0777},
      {std::string(300'000, 'q'), 0640, 0},
      {std::string(32, '\0'), 0440, 077},
      {"owner only", 0600, 027},
  };
  const TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir / "file";
    {
      // Restored at the end of the inner scope, before the test reads the file back.
      const Umask umask(c.umask);
      ASSERT_TRUE(write_atomic(path, c.contents, c.mode).has_value());
    }
    EXPECT_EQ(read_file(path), c.contents);
    EXPECT_EQ(mode_of(path), c.mode) << std::oct << c.mode << " under umask " << c.umask;
    EXPECT_TRUE(temp_files_in(dir.path()).empty());
  }
}

TEST(WriteAtomic, WritesABareFileNameIntoTheWorkingDirectory) {
  const TempDir dir;
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // A path with no parent component: the temporary file must go in the working directory.
  const auto written = write_atomic("bare.key", std::string_view("bare"), 0440);
  // Restored before asserting, so a failure does not leave the process inside a directory that
  // TempDir removes.
  std::filesystem::current_path(before);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(read_file(dir / "bare.key"), "bare");
  EXPECT_TRUE(temp_files_in(dir.path()).empty());
}

TEST(WriteAtomic, ReplacesAFileWhileAnOpenReaderKeepsTheOldContents) {
  const TempDir dir;
  const auto path = dir / "probe.toml";
  write_file(path, "old contents");
  // The descriptor stays on the old inode once rename replaces the directory entry, so it still
  // reads the old contents.
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  ASSERT_TRUE(write_atomic(path, std::string_view("new"), 0640).has_value());

  char buffer[64] = {};
  const ssize_t n = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  // max with 0 turns a failed read into an empty string instead of a negative length.
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "old contents");
  EXPECT_EQ(read_file(path), "new");
}

TEST(WriteAtomic, ReportsTheDirectoryThatCannotBeCreated) {
  const TempDir dir;
  write_file(dir / "plain", "a file where a directory should be");
  // A regular file named plain blocks the directory; the message names the file's parent plain/sub
  // with ENOTDIR.
  const auto result = write_atomic(dir / "plain/sub/probe.toml", std::string_view("x"), 0640);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            fmt::format("create {}/plain/sub: Not a directory (os error 20)", dir.path().string()));
  EXPECT_EQ(result.error().io_error()->raw_os_error(), ENOTDIR);
}

TEST(WriteAtomic, ADirectoryWithoutWritePermissionFailsInTheCreateStep) {
  const TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  // dir gets 0755 so another user can enter it; locked gets 0555, which allows entering but not
  // adding entries.
  const auto locked = dir / "locked";
  std::filesystem::create_directory(locked);
  ::chmod(locked.c_str(), 0555);
  const auto target = locked / "probe.toml";

  // The lambda's string is the report checked below; 'no user switch' and 'written' match neither
  // expectation, so both fail the test.
  const std::string report = in_child([&] {
    if (!test_support::become_unprivileged()) return std::string("no user switch");
    const auto result = write_atomic(target, std::string_view("x"), 0640);
    if (result) return std::string("written");
    const bool denied =
        result.error().io_error() != nullptr &&
        result.error().io_error()->kind() == support::os::ErrorKind::PermissionDenied;
    return result.error().message() + (denied ? "\n[permission denied]" : "\n[other kind]");
  });
  // The create-step message also carries the temporary path it tried, matched by pattern since its
  // name is random.
  EXPECT_TRUE(std::regex_match(
      report, std::regex("create temp file in " + target.string() +
                         ": Permission denied \\(os error 13\\)" +
                         quoted_temp_path_pattern(locked) + "\n\\[permission denied\\]")))
      << report;
  // Not even a temporary file was left behind in locked.
  EXPECT_TRUE(std::filesystem::is_empty(locked));
}

TEST(WriteAtomic, ADirectoryThatMayNotBeMadeIsReportedAsDenied) {
  const TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const auto locked = dir / "locked";
  std::filesystem::create_directory(locked);
  ::chmod(locked.c_str(), 0555);

  const std::string report = in_child([&] {
    if (!test_support::become_unprivileged()) return std::string("no user switch");
    const auto result = write_atomic(locked / "sub/dir/probe.toml", std::string_view("x"), 0640);
    if (result) return std::string("written");
    const bool denied =
        result.error().io_error() != nullptr &&
        result.error().io_error()->kind() == support::os::ErrorKind::PermissionDenied;
    return result.error().message() + (denied ? "\n[permission denied]" : "\n[other kind]");
  });
  // The message names the target's whole parent, sub/dir, and the error kind is PermissionDenied.
  EXPECT_EQ(report, fmt::format("create {}/sub/dir: Permission denied (os error 13)\n"
                                "[permission denied]",
                                locked.string()));
  EXPECT_TRUE(std::filesystem::is_empty(locked));
}

TEST(WriteAtomic, AFailedRenameRemovesTheTemporaryFile) {
  const TempDir dir;
  const auto target = dir / "occupied";
  std::filesystem::create_directory(target);
  write_file(target / "inside", "keep me");

  // Creating and writing the temporary file succeed, but renaming a file over a directory fails
  // with EISDIR.
  const auto result = write_atomic(target, std::string_view("x"), 0640);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            fmt::format("rename temp file to {}: Is a directory (os error 21)", target.string()));
  EXPECT_TRUE(temp_files_in(dir.path()).empty());
  // The directory and its contents are untouched.
  EXPECT_EQ(read_file(target / "inside"), "keep me");
}

TEST(WriteAtomic, AFailedWriteRemovesTheTemporaryFileAndKeepsTheTarget) {
  const TempDir dir;
  const auto target = dir / "probe.toml";
  write_file(target, "old");

  // A file size limit makes the first write partial and the next one fail.
  const std::string report = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored just above, so exceeding the 1000-byte limit makes the write fail with
    // EFBIG instead of killing the child.
    const struct rlimit limit = {1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto result = write_atomic(target, std::string(5000, 'n'), 0640);
    return result ? std::string("written") : result.error().message();
  });
  // os error 27 is EFBIG; the message ends with the temporary path, as in the create step.
  EXPECT_TRUE(std::regex_match(report, std::regex("write temp file for " + target.string() +
                                                  ": File too large \\(os error 27\\)" +
                                                  quoted_temp_path_pattern(dir.path()))))
      << report;
  EXPECT_TRUE(temp_files_in(dir.path()).empty());
  // The target keeps its old contents because the rename never happened.
  EXPECT_EQ(read_file(target), "old");
}

// A writer killed at any moment leaves the complete old file or the complete new one, and at
// most the one temporary file it was writing.
// The content of the writer's write number `index` in round `round`: each differs from every
// other, so the file shows exactly which write it holds.
std::string numbered_content(int round, int index) {
  std::string content = fmt::format("round {} write {}\n", round, index);
  // The size is 64 KiB plus index modulo 7, e.g. write 9 is 65 536 + 2 bytes, so a wrong or
  // partial file shows in its length or its first line.
  content.resize(64 * 1024 + static_cast<std::size_t>(index % 7), 'b');
  return content;
}

// Reads one report byte of the writer; false at end of file.
bool read_report(int fd) {
  char byte = 0;
  ssize_t n;
  do {
    n = ::read(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

// A forked writer that is killed and reaped however the round ends, so that a failed assertion
// leaves no writer running; the pipe's read end goes with it.
class Writer {
 public:
  // reports is the pipe's read end and is owned here; pid_ becomes -1 once reaped, so the
  // destructor never kills or waits twice.
  Writer(pid_t pid, int reports) : pid_(pid), reports_(reports) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() {
    if (pid_ > 0) kill();
    ::close(reports_);
  }
  int reports() const { return reports_; }
  // Kills the writer and gives its wait status.
  int kill() {
    // SIGKILL cannot be caught, so the child stops at whatever point it has reached; waitpid reaps
    // it, and the status shows the signal.
    int status = 0;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
  int reports_;
};

TEST(WriteAtomic, AKilledWriterLeavesTheOldOrTheNewFile) {
  const TempDir dir;
  const auto target = dir / "probe.toml";
  // Starts from a 96 KiB file, larger than any numbered content, so the old file also differs in
  // size.
  ASSERT_TRUE(write_atomic(target, std::string(96 * 1024, 'a'), 0640).has_value());

  // The writer reports every finished write on a pipe. The kill comes after a random number of
  // finished writes, at a random point of the next one measured against the last one's
  // duration, so that it lands inside a write however fast or slow the machine is.
  std::mt19937 random(4711);
  std::uniform_int_distribution<int> writes_before_kill(1, 3);
  std::uniform_real_distribution<double> share_of_a_write(0.0, 1.0);
  for (int round = 0; round < 150; ++round) {
    int reports[2];
    ASSERT_EQ(::pipe(reports), 0);
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child writes numbered contents forever, sending one byte after each write_atomic
    // returns; exit codes 3 and 4 mark a failed write or report.
    if (pid == 0) {
      ::close(reports[0]);
      for (int i = 0;; ++i) {
        if (!write_atomic(target, numbered_content(round, i), 0640)) ::_exit(3);
        if (::write(reports[1], "w", 1) != 1) ::_exit(4);
      }
    }
    ::close(reports[1]);
    // The parent has closed its copy of the write end, so reads reach end of file once the child
    // is dead.
    Writer writer(pid, reports[0]);
    // The first interval is measured from the fork, so it also includes the child's start-up.
    auto last_report = started;
    auto last_write = std::chrono::steady_clock::duration::zero();
    int finished = 0;
    for (const int wanted = writes_before_kill(random); finished < wanted; ++finished) {
      ASSERT_TRUE(read_report(writer.reports())) << "the writer stopped by itself";
      const auto now = std::chrono::steady_clock::now();
      last_write = now - last_report;
      last_report = now;
    }
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(
        last_write * share_of_a_write(random)));
    // A status that is not WIFSIGNALED means the child exited by itself with code 3 or 4.
    ASSERT_TRUE(WIFSIGNALED(writer.kill())) << "the writer stopped by itself";
    // Counts reports sent before the kill but not yet read; once the child is reaped, the pipe
    // drains to end of file.
    while (read_report(writer.reports()))
      ++finished;

    // The last reported write, or the next one when the kill came between its rename and its
    // report; never a part of a file, nor an older one.
    const std::string now = read_file(target);
    // wanted is at least 1, so finished - 1 is never negative.
    EXPECT_TRUE(now == numbered_content(round, finished - 1) ||
                now == numbered_content(round, finished))
        << "round " << round << ": after " << finished << " writes the file holds "
        << now.substr(0, now.find('\n')) << " (" << now.size() << " bytes)";
    EXPECT_EQ(mode_of(target), 0640U);
    const auto leftovers = temp_files_in(dir.path());
    // At most the one temporary file being written at the kill; it is removed so the next round
    // counts from zero.
    ASSERT_LE(leftovers.size(), 1U);
    for (const auto& name : leftovers) {
      EXPECT_TRUE(std::regex_match(name, std::regex("\\.velkor-[A-Za-z0-9]{6}"))) << name;
      std::filesystem::remove(dir / name);
    }
  }
}

}  // namespace
}  // namespace velkor_provisioning::platform::files
