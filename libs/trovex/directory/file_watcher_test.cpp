/*
 * Runs the watcher against real files and threads, then the router on its own. Tests replace
 * meta.json through put(), and a Recorder's callback stores what the file held when it ran;
 * wait_for() blocks until enough calls came, while let_watcher_poll() leaves time for calls that
 * must not come. Tests that build a FileWatcher themselves poll every 5 ms, and one goes through
 * MmapDirectory at the real interval.
 */
#include "trovex/directory/file_watcher.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "trovex-common/debug_text.h"
#include "trovex-common/engine_log.h"
#include "trovex/directory/mmap_directory.h"
#include "trovex/testing/index_fixture.h"

namespace trovex {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

constexpr auto kShortPoll = 5ms;
constexpr auto kPatience = 5s;  // how long a test waits for something that must happen

// Writes a side file and renames it over the target, so a poll sees the old or the new content and
// never half of it. The unnamed stream is flushed and closed at the end of its statement, before
// the rename.
void put(const std::filesystem::path& path, std::string_view text) {
  const std::filesystem::path temp = path.string() + ".new";
  std::ofstream(temp, std::ios::binary) << text;
  std::filesystem::rename(temp, path);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Records each call with what meta.json held at that moment.
class Recorder {
 public:
  explicit Recorder(std::filesystem::path meta) : meta_(std::move(meta)) {}
  MetaChangeCallback callback() {
    // The lambda holds a bare pointer to the Recorder, which must therefore outlive every call of
    // it.
    return [this] {
      std::string seen = read_text(meta_);
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(seen));
      changed_.notify_all();
    };
  }
  // Waits until at least `count` calls arrived; answers the calls so far.
  std::vector<std::string> wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    // A timeout is not reported here: the list comes back short and the caller's comparison fails.
    changed_.wait_for(lock, kPatience, [&] { return calls_.size() >= count; });
    return calls_;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::filesystem::path meta_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
};

// Lets the watcher make some passes; nothing is asserted about how long they take.
void let_watcher_poll() { std::this_thread::sleep_for(20 * kShortPoll); }

TEST(MetaFileChecksum, ComparesLinesWithoutTheirEndings) {
  TempDir tmp;
  const auto path = tmp.path() / "meta.json";
  put(path, "");
  EXPECT_EQ(meta_file_checksum(path), 0u);
  put(path, "{\"a\":1}\n{\"b\":2}\n");
  const auto lf = meta_file_checksum(path);
  // The first line now ends in CR LF and the second has no ending at all, yet both reduce to the
  // same line bytes as before.
  put(path, "{\"a\":1}\r\n{\"b\":2}");
  EXPECT_EQ(meta_file_checksum(path), lf);
  put(path, "{\"a\":1}{\"b\":2}");
  EXPECT_EQ(meta_file_checksum(path), lf);  // only the lines' bytes count
  put(path, "{\"a\":1}\n{\"b\":3}\n");
  EXPECT_NE(meta_file_checksum(path), lf);
  // 0xC3 opens a two-byte UTF-8 sequence that "(" cannot continue. One bad line voids the checksum
  // of the whole file, although the first line is valid.
  put(path, "ok\n\xC3(\n");
  EXPECT_FALSE(meta_file_checksum(path).has_value());
  EXPECT_FALSE(meta_file_checksum(tmp.path() / "missing.json").has_value());
  // With a buffer of 8,192 bytes, 20,000 bytes need at least three reads, so the line has to be
  // pieced together before it is checked.
  std::string long_line(20000, 'x');  // lines that span read buffers
  put(path, long_line + "\n");
  const auto long_checksum = meta_file_checksum(path);
  put(path, long_line);
  EXPECT_EQ(meta_file_checksum(path), long_checksum);
}

TEST(FileWatcher, FirstReadCountsAsChangeAndLaterOnlyRealChanges) {
  TempDir tmp;
  const auto meta = tmp.path() / "meta.json";
  put(meta, "A");
  FileWatcher watcher(meta, kShortPoll);
  Recorder first(meta), later(meta);
  auto first_registration = watcher.watch(first.callback());
  ASSERT_TRUE(first_registration.ok());
  EXPECT_EQ(first.wait_for(1), std::vector<std::string>{"A"});

  // Joins after "A" was reported, so its first recorded call must be the one for "B".
  auto later_registration = watcher.watch(later.callback());
  put(meta, "A");  // same content
  put(meta, "A\r\n");  // only a line ending differs
  // Leaves 20 x 5 ms for passes over the rewritten file. A false change would put another "A"
  // entry before "B" in the first recorder's list.
  let_watcher_poll();
  put(meta, "B");
  EXPECT_EQ(first.wait_for(2), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(later.wait_for(1), std::vector<std::string>{"B"});
  let_watcher_poll();
  EXPECT_EQ(first.calls().size(), 2u);
  EXPECT_EQ(later.calls().size(), 1u);
}

TEST(FileWatcher, DroppedRegistrationIsNotCalled) {
  TempDir tmp;
  const auto meta = tmp.path() / "meta.json";
  put(meta, "A");
  FileWatcher watcher(meta, kShortPoll);
  Recorder kept(meta), dropped(meta);
  auto keep = watcher.watch(kept.callback());
  // The pass for "A" has to be under way before the second callback is registered, or that one
  // could rightly record "A".
  ASSERT_EQ(kept.wait_for(1).size(), 1u);
  {
    // This registration ends with the block, before "B" is written.
    auto gone = watcher.watch(dropped.callback());
  }
  put(meta, "B");
  ASSERT_EQ(kept.wait_for(2).size(), 2u);
  EXPECT_TRUE(dropped.calls().empty());
}

TEST(FileWatcher, ThrowingCallbackSkipsTheRestOfThatPassOnly) {
  TempDir tmp;
  const auto meta = tmp.path() / "meta.json";
  put(meta, "A");
  FileWatcher watcher(meta, kShortPoll);
  Recorder recorder(meta);
  // Allows a single throw: fetch_sub answers 1 on the first call, which throws, and 0 on the
  // second, which does not.
  std::atomic<int> throws_left{1};
  std::atomic<int> thrower_calls{0};
  Recorder thrower_seen(meta);
  auto thrower = watcher.watch([&, record = thrower_seen.callback()] {
    ++thrower_calls;
    // Recorded before the throw, so the test can wait for the pass that fails.
    record();
    if (throws_left.fetch_sub(1) > 0) throw std::runtime_error("boom");
  });
  auto second = watcher.watch(recorder.callback());
  // The first pass: the thrower fails, the second callback is skipped.
  ASSERT_EQ(thrower_seen.wait_for(1).size(), 1u);
  // Further passes find "A" unchanged and must not repeat the failed broadcast.
  let_watcher_poll();
  EXPECT_TRUE(recorder.calls().empty());
  put(meta, "B");
  EXPECT_EQ(recorder.wait_for(1), std::vector<std::string>{"B"});
  EXPECT_EQ(thrower_calls.load(), 2);
}

TEST(FileWatcher, MissingFileWarnsAndComesBack) {
  TempDir tmp;
  const auto meta = tmp.path() / "meta.json";
  put(meta, "A");
  std::mutex log_mutex;
  std::vector<std::string> warnings;
  // The sink is called from the watcher's thread as well, so the warnings are guarded by a mutex.
  LogSink previous = set_log_sink([&](LogLevel level, std::string_view target, std::string_view message) {
    if (level != LogLevel::Warn) return;
    std::lock_guard lock(log_mutex);
    warnings.push_back(std::string(target) + " " + std::string(message));
  });
  {
    FileWatcher watcher(meta, kShortPoll);
    Recorder recorder(meta);
    auto registration = watcher.watch(recorder.callback());
    ASSERT_EQ(recorder.wait_for(1).size(), 1u);
    std::filesystem::remove(meta);
    let_watcher_poll();
    put(meta, "A");  // back unchanged: no call
    let_watcher_poll();
    put(meta, "C");
    EXPECT_EQ(recorder.wait_for(2), (std::vector<std::string>{"A", "C"}));
  }
  set_log_sink(std::move(previous));
  std::lock_guard lock(log_mutex);
  ASSERT_FALSE(warnings.empty());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The text after NotFound is left open; code 2 is ENOENT.
  EXPECT_EQ(warnings.front().rfind("trovex::directory::file_watcher Failed to open meta file " + debug_quote(meta.string()) +
                                       ": Os { code: 2, kind: NotFound",
                                   0),
            0u)
      << warnings.front();
}

// The expected name is not kMetaWatcherThreadName, which shows that callbacks run on a thread
// other than the polling one.
TEST(FileWatcher, CallbacksRunOnTheirOwnNamedThread) {
  TempDir tmp;
  const auto meta = tmp.path() / "meta.json";
  put(meta, "A");
  FileWatcher watcher(meta, kShortPoll);
  std::mutex mutex;
  std::condition_variable done;
  std::string name;
  auto registration = watcher.watch([&] {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    std::lock_guard lock(mutex);
    name = buffer;
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  // The predicate also covers a callback that finished before this wait began.
  done.wait_for(lock, kPatience, [&] { return !name.empty(); });
  EXPECT_EQ(name, "watch-callbacks");
}

TEST(FileWatcher, RealPollIntervalThroughTheDirectory) {
  TempDir tmp;
  const auto meta = tmp.path() / "meta.json";
  put(meta, "{}");
  auto dir = MmapDirectory::open(tmp.path());
  ASSERT_TRUE(dir.ok());
  Recorder recorder(meta);
  auto registration = dir->watch(recorder.callback());
  ASSERT_TRUE(registration.ok());
  EXPECT_EQ(recorder.wait_for(1), std::vector<std::string>{"{}"});
  std::this_thread::sleep_for(2 * kMetaPollInterval);  // unchanged file: the next passes stay quiet
  EXPECT_EQ(recorder.calls().size(), 1u);
}

TEST(WatchEventRouter, BroadcastOutcomes) {
  WatchEventRouter router;
  EXPECT_TRUE(router.broadcast().wait().ok());  // nobody registered: no thread, success

  // A plain int is enough because the test reads it only after wait() has returned, when the
  // callbacks are done.
  int calls = 0;
  auto counting = router.subscribe([&] { ++calls; });
  EXPECT_TRUE(router.broadcast().wait().ok());
  EXPECT_EQ(calls, 1);

  auto throwing = router.subscribe([] { throw std::runtime_error("boom"); });
  Status failed = router.broadcast().wait();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), EngineErrorKind::SystemError);
  EXPECT_EQ(failed.error().text(), "One of the callback panicked.");
  // The counting callback was subscribed first, so it still ran in the pass that failed.
  EXPECT_EQ(calls, 2);

  // Assigning an empty registration drops the throwing callback, and the next broadcast succeeds
  // again.
  throwing = WatchRegistration();
  EXPECT_TRUE(router.broadcast().wait().ok());
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace trovex
