/*
 * Checks MmapDirectory against real files: how it opens folders, shares mappings, writes and
 * deletes files, logs, and excludes other holders of a lock. Each test makes its own TempDir,
 * fills it through plain streams or the directory itself, and compares results, error texts and
 * what is left on disk. The small helpers turn text into byte spans and back, so the tests can
 * state contents as strings. The lock tests go from one holder to threads of one process and then
 * to a forked child, which is steered through two pipes.
 */
#include "trovex/directory/mmap_directory.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "trovex-common/debug_text.h"
#include "trovex-common/engine_log.h"
#include "trovex/testing/index_fixture.h"

namespace trovex {
namespace {

using testing::TempDir;

std::string text_of(const ByteSource& source) {
  Result<OwnedBytes> bytes = source.read_range(0, source.len());
  EXPECT_TRUE(bytes.ok());
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->len());
}

// Borrows the characters without copying, so the text must outlive the span; a literal or a named
// string does.
std::span<const uint8_t> span_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so the text can be read as soon as this returns. An existing file is truncated.
void put(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

MmapDirectory open_dir(const std::filesystem::path& path) {
  auto dir = MmapDirectory::open(path);
  EXPECT_TRUE(dir.ok());
  return std::move(dir).value();
}

// Collects log lines while alive.
class LogCapture {
 public:
  LogCapture() {
    // The sink captures `this`, so it must not stay installed once this object is gone; the
    // destructor puts the previous sink back. The lock is there because lines may be logged from
    // several threads.
    previous_ = set_log_sink([this](LogLevel level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(log_level_name(level)) + " " + std::string(target) + " " + std::string(message));
    });
  }
  ~LogCapture() { set_log_sink(std::move(previous_)); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  LogSink previous_;
};

TEST(MmapDirectory, OpenRefusesMissingFoldersAndFiles) {
  TempDir tmp;
  put(tmp.path() / "plain", "x");
  auto missing = MmapDirectory::open(tmp.path() / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().debug(), "DoesNotExist(" + debug_path(tmp.path() / "nope") + ")");
  auto file = MmapDirectory::open(tmp.path() / "plain");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().kind, OpenDirectoryError::Kind::NotADirectory);
  // A refused open must not create the folder as a side effect.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "nope"));
}

TEST(MmapDirectory, RootIsCanonicalAndShowsInDebugForm) {
  TempDir tmp;
  std::filesystem::create_directory(tmp.path() / "real");
  std::filesystem::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  // The path goes through a symlink and ends in a "." component, so the root equals the canonical
  // path only if both are resolved.
  MmapDirectory dir = open_dir(tmp.path() / "link" / ".");
  const std::filesystem::path canonical = std::filesystem::canonical(tmp.path() / "real");
  EXPECT_EQ(dir.root(), canonical);
  EXPECT_EQ(dir.debug(), "MmapDirectory(\"" + canonical.string() + "\")");
  EXPECT_EQ(dir.clone_boxed()->debug(), dir.debug());
}

TEST(MmapDirectory, MissingFileNamesTheRelativePath) {
  TempDir tmp;
  MmapDirectory dir = open_dir(tmp.path());
  auto read = dir.open_read("meta.json");
  ASSERT_FALSE(read.ok());
  // The error carries the path as the caller gave it, not joined to the root.
  EXPECT_EQ(read.error().debug(), "FileDoesNotExist(\"meta.json\")");
  auto whole = dir.read_whole_file("meta.json");
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error().kind, OpenReadError::Kind::FileDoesNotExist);
  auto exists = dir.exists("meta.json");
  ASSERT_TRUE(exists.ok());
  EXPECT_FALSE(*exists);
  auto removed = dir.delete_file("meta.json");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().kind, DeleteFileError::Kind::FileDoesNotExist);
}

TEST(MmapDirectory, EmptyFileIsNeverMapped) {
  TempDir tmp;
  put(tmp.path() / "empty.idx", "");
  MmapDirectory dir = open_dir(tmp.path());
  auto first = dir.open_read("empty.idx");
  auto second = dir.open_read("empty.idx");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->len(), 0u);
  EXPECT_EQ(second->len(), 0u);
  // Dead entries count too, so zero shows that neither open ever put the empty file into the
  // cache, not merely that an entry expired.
  EXPECT_EQ(dir.mapping_cache_size(), 0u);
}

TEST(MmapDirectory, LiveMappingIsSharedAndDeadOneIsReplaced) {
  TempDir tmp;
  put(tmp.path() / "a.idx", "first");
  MmapDirectory dir = open_dir(tmp.path());
  auto held = dir.open_byte_source("a.idx");
  ASSERT_TRUE(held.ok());

  // Replace the file: while a range over the old mapping lives, every open shares that mapping.
  ASSERT_TRUE(dir.atomic_write("a.idx", span_of("second!")).ok());
  auto shared = dir.open_byte_source("a.idx");
  ASSERT_TRUE(shared.ok());
  EXPECT_EQ(text_of(**shared), "first");
  // Equal text could come from two separate mappings; equal data pointers show that both handles
  // view the same memory.
  EXPECT_EQ(dynamic_cast<const OwnedBytes&>(**shared).data(), dynamic_cast<const OwnedBytes&>(**held).data());
  // A clone shares the cache too.
  auto through_clone = dir.clone_boxed()->open_read("a.idx");
  ASSERT_TRUE(through_clone.ok());
  // The old text "first" has 5 bytes and the new "second!" has 7, so the length alone tells which
  // mapping the clone was given.
  EXPECT_EQ(through_clone->len(), 5u);

  // Assigning an error destroys the value each result held. All three must let go, since a single
  // remaining range would keep the old mapping alive and the next open would return "first" again.
  held = OpenReadError::file_does_not_exist("dropped");
  shared = OpenReadError::file_does_not_exist("dropped");
  through_clone = OpenReadError::file_does_not_exist("dropped");
  EXPECT_EQ(dir.mapping_cache_size(), 1u);  // the dead entry stays until the next open
  auto fresh = dir.open_byte_source("a.idx");
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(text_of(**fresh), "second!");
  // The new mapping took over the dead entry under the same path, so the count stays at 1 instead
  // of growing to 2.
  EXPECT_EQ(dir.mapping_cache_size(), 1u);
}

TEST(MmapDirectory, OpenWriteCreatesOnlyNewFiles) {
  TempDir tmp;
  put(tmp.path() / "old.idx", "keep");
  MmapDirectory dir = open_dir(tmp.path());
  auto refused = dir.open_write("old.idx");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().debug(), "FileAlreadyExists(\"old.idx\")");
  auto kept = dir.read_whole_file("old.idx");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(text_of(*kept), "keep");

  auto writer = dir.open_write("new.idx");
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE((*writer)->write_all(span_of("hello ")).ok());
  std::string big(20000, 'z');  // more than the buffer holds
  // The 6 bytes of "hello " are still buffered here, so they must be drained before the large
  // block goes out. The comparison below fails if the order is swapped or either part is lost.
  ASSERT_TRUE((*writer)->write_all(span_of(big)).ok());
  ASSERT_TRUE((*writer)->finish().ok());
  auto written = dir.read_whole_file("new.idx");
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(text_of(*written), "hello " + big);
}

TEST(MmapDirectory, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
  TempDir tmp;
  MmapDirectory dir = open_dir(tmp.path());
  // The longer text goes first on purpose: if the second write only overwrote the start of the
  // file, the tail of this one would show up after "short".
  ASSERT_TRUE(dir.atomic_write("meta.json", span_of("a much longer first text")).ok());
  ASSERT_TRUE(dir.atomic_write("meta.json", span_of("short")).ok());
  auto bytes = dir.read_whole_file("meta.json");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(text_of(*bytes), "short");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) names.push_back(entry.path().filename());
  // Comparing the whole folder listing also catches a leftover temporary file, whatever its name.
  EXPECT_EQ(names, std::vector<std::string>{"meta.json"});
  EXPECT_TRUE(dir.sync_folder().ok());

  auto missing_parent = dir.atomic_write("no/such/folder/x", span_of("x"));
  EXPECT_FALSE(missing_parent.ok());
}

TEST(MmapDirectory, ExistsAndDelete) {
  TempDir tmp;
  put(tmp.path() / "a.pos", "x");
  MmapDirectory dir = open_dir(tmp.path());
  EXPECT_TRUE(*dir.exists("a.pos"));
  ASSERT_TRUE(dir.delete_file("a.pos").ok());
  EXPECT_FALSE(*dir.exists("a.pos"));
}

TEST(MmapDirectory, LogsOpensWritesAndLockRelease) {
  TempDir tmp;
  put(tmp.path() / "a.idx", "x");
  MmapDirectory dir = open_dir(tmp.path());
  // Installed after the folder is opened, so only the four operations below are recorded. The
  // comparison is exact and ordered: an extra, missing or reordered line fails the test.
  LogCapture capture;
  (void)dir.open_read("a.idx");
  (void)dir.open_write("b.idx");
  (void)dir.atomic_write("c.json", span_of("{}"));
  { auto guard = dir.acquire_lockfile(meta_lock()); }
  const std::string target = "DEBUG trovex::directory::mmap_directory ";
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 target + "Open Read \"a.idx\"",
                                 target + "Open Write \"b.idx\"",
                                 target + "Atomic Write \"c.json\"",
                                 target + "Releasing lock \".trovex-meta.lock\"",
                             }));
}

TEST(MmapDirectoryLock, LockFileStaysAfterRelease) {
  TempDir tmp;
  MmapDirectory dir = open_dir(tmp.path());
  {
    auto guard = dir.acquire_lockfile(meta_lock());
    ASSERT_TRUE(guard.ok());
    EXPECT_EQ(guard->lock_path(), ".trovex-meta.lock");
  }
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / ".trovex-meta.lock"));
  // The second field set to false asks for a lock that does not wait, so success shows that the
  // first guard released its lock although the file is still there.
  auto again = dir.acquire_lockfile(LockSpec{".trovex-meta.lock", false});
  EXPECT_TRUE(again.ok());
}

TEST(MmapDirectoryLock, ThreadsOfOneProcessExcludeEachOther) {
  TempDir tmp;
  MmapDirectory dir = open_dir(tmp.path());
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto guard = dir.acquire_lockfile(meta_lock());
        ASSERT_TRUE(guard.ok());
        // fetch_add returns the count before the increment: 0 means this thread is alone, while 1
        // or more means another thread is between its own add and sub, so the lock failed to
        // exclude it.
        if (inside.fetch_add(1) != 0) overlapped = true;
        // Gives the other threads a chance to run while the lock is held, so that a broken lock is
        // more likely to show an overlap.
        std::this_thread::yield();
        // Must come before the guard is destroyed at the end of the iteration; otherwise the next
        // holder could still see a count of 1 and report a false overlap.
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapped.load());

  auto held = dir.acquire_lockfile(meta_lock());
  ASSERT_TRUE(held.ok());
  // The clone asks without waiting while `held` is alive, so the lock must also exclude requests
  // from the same process.
  auto busy = dir.clone_boxed()->acquire_lockfile(LockSpec{".trovex-meta.lock", false});
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().debug(), "LockBusy");
}

// The handshake runs in fixed steps: the child takes the lock and sends 'L', the parent sees a
// non-waiting request refused and starts a waiting one, then sends 'G'; the child answers 'R' and
// exits, which lets the waiter through.
TEST(MmapDirectoryLock, ChildProcessHoldingTheLock) {
  TempDir tmp;
  const std::string lock_path = (tmp.path() / ".trovex-meta.lock").string();
  int to_child[2], from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Plain system calls only: the child of a forked test process stays away from malloc.
    const int fd = open(lock_path.c_str(), O_WRONLY | O_CREAT, 0644);
    // Each failing step has its own exit code, from 3 to 6, so the status collected at the end
    // tells which one broke.
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(3);
    char byte = 'L';
    if (write(from_child[1], &byte, 1) != 1) _exit(4);
    if (read(to_child[0], &byte, 1) != 1) _exit(5);
    // Announce the release before it happens: the parent's blocking wait must outlast this.
    byte = 'R';
    if (write(from_child[1], &byte, 1) != 1) _exit(6);
    _exit(0);  // exiting closes the lock file and releases the lock
  }
  char byte = 0;
  ASSERT_EQ(read(from_child[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'L');
  // From here on an empty pipe makes read fail at once. If the waiter got the lock before the
  // child sent 'R', the last read reports that instead of blocking.
  ASSERT_EQ(fcntl(from_child[0], F_SETFL, O_NONBLOCK), 0);

  MmapDirectory dir = open_dir(tmp.path());
  auto busy = dir.acquire_lockfile(LockSpec{".trovex-meta.lock", false});
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().kind, LockFileError::Kind::LockBusy);

  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    auto guard = dir.acquire_lockfile(meta_lock());
    EXPECT_TRUE(guard.ok());
    acquired = true;
  });
  byte = 'G';
  ASSERT_EQ(write(to_child[1], &byte, 1), 1);
  waiter.join();
  EXPECT_TRUE(acquired.load());
  // The child announced its release before it let go, so the byte is already there.
  ASSERT_EQ(read(from_child[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'R');
  int status = 0;
  // Reaps the child, so no zombie stays behind, and yields the exit status checked next.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
}

}  // namespace
}  // namespace trovex
