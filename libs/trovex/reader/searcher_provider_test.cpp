/*
 * Tests how a provider builds, swaps and warms searchers over a real index folder. Reload tests
 * rewrite meta.json and then poll the provider's generation id, because the swap happens on the
 * watcher's thread; failures that leave the id unchanged are awaited through captured log lines
 * instead. Warming tests mostly call build_searcher directly with their own registry, counter and
 * WarmingState, so that they can inspect the id counter and drop searchers at chosen moments.
 * RecordingWarmer notes the calls it gets and can be told to throw or to wait for a partner.
 */
#include "trovex/reader/searcher_provider.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <latch>
#include <thread>

#include "trovex-common/engine_log.h"
#include "trovex/reader/test_weight.h"
#include "trovex/testing/index_fixture.h"
#include "trovex/testing/segment_writer.h"

namespace trovex {
namespace {

using testing::IndexFixture;
using testing::WholeSegment;

// Gives 32 zero-padded hex digits, with the 33rd byte for the terminating null. For n = 2 the id
// ends in "b2".
std::string segment_id(uint32_t n) {
  char id[33];
  std::snprintf(id, sizeof(id), "%032x", 0xb0u + n);
  return id;
}

// Four documents, each holding "word". The same n gives the same id, so the files can be written
// later than the meta entry that names them.
testing::SegmentFixture small_segment(uint32_t n) {
  return WholeSegment(segment_id(n), 4).add_term(0, "word", {0, 1, 2, 3}).build();
}

// Writes a segment's files but leaves meta.json alone.
void write_segment_files(const IndexFixture& fixture, const testing::SegmentFixture& segment) {
  // Each body gets a footer, which the fixture's own file writing is bypassed for here. Keeping
  // this apart from meta.json lets a test put the files in place before the meta file names them,
  // or after.
  for (const auto& [extension, body] : segment.bodies) {
    fixture.write_file(segment.file_stem + extension, testing::footer_bytes(body));
  }
}

// Log lines the engine writes while a test runs.
class LogCapture {
 public:
  // The sink captures this, so it is installed in the body, once the mutex and the condition
  // variable exist. Tests declare the capture before the provider or warming state, so that it is
  // destroyed after them.
  LogCapture() {
    previous_ = set_log_sink([this](LogLevel level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(log_level_name(level)) + " " + std::string(target) + " " + std::string(message));
      changed_.notify_all();
    });
  }
  // Puts the former sink back before the members the lambda uses are destroyed.
  ~LogCapture() { set_log_sink(previous_); }
  // Looks through the lines already captured before it blocks, so a message logged ahead of the
  // call is found too. Matching is by prefix, and false means ten seconds went by without one.
  bool wait_for(const std::string& prefix) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& line : lines_) {
        if (line.rfind(prefix, 0) == 0) return true;
      }
      return false;
    });
  }

 private:
  LogSink previous_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Polls every 20 ms for up to ten seconds. The id must match exactly: if the provider has already
// moved past it, this waits out the deadline and returns false.
bool wait_for_generation(const SearcherProvider& provider, uint64_t generation_id) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (provider.current().generation().generation_id == generation_id) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Two segments of four documents in a folder of their own. Tests go on changing the folder through
// fixture_ after the index is open, which is how they set off reloads and failures.
class ProviderOverFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.schema_json("[" + testing::text_field_json("body") + "]");
    fixture_.add_segment(small_segment(0)).add_segment(small_segment(1));
    fixture_.write();
    auto index = Index::open_in_dir(fixture_.path());
    ASSERT_TRUE(index.ok()) << index.error().debug();
    index_.emplace(std::move(index).value());
  }

  IndexFixture fixture_;
  std::optional<Index> index_;
};

TEST_F(ProviderOverFolder, OnRequestKeepsItsFirstSearcher) {
  SearcherProviderConfig config(*index_);
  config.reload_mode = ReloadMode::OnRequest;
  auto provider = SearcherProvider::create(std::move(config));
  ASSERT_TRUE(provider.ok()) << provider.error().debug();
  EXPECT_EQ(provider->current().generation().generation_id, 0u);
  EXPECT_EQ(provider->current().segment_readers().size(), 2u);
  // The config names no warmers, so there is nothing to collect for and no thread is started.
  EXPECT_FALSE(provider->warming()->gc_thread_started());
  fixture_.opstamp(9);
  fixture_.write_text("meta.json", fixture_.meta_json());
  // Leaves time for a reload to show up if one had been set off; OnRequest registers no watch, so
  // the id has to stay 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(provider->current().generation().generation_id, 0u);
}

TEST_F(ProviderOverFolder, ReloadSwapsKeepsOldOnFailureAndOldSearchersAnswer) {
  LogCapture log;
  auto provider = index_searcher_provider(*index_);
  ASSERT_TRUE(provider.ok()) << provider.error().debug();
  // The watcher's first reading counts as a change: generation 1 from the same segments.
  ASSERT_TRUE(wait_for_generation(*provider, 1));
  // Keeps its own handle, so the swap below must not change what it sees.
  const Searcher old_searcher = provider->current();
  EXPECT_EQ(old_searcher.segment_readers().size(), 2u);

  // One more segment.
  const testing::SegmentFixture third = small_segment(2);
  // The files go first: a reload may start as soon as meta.json names the segment.
  write_segment_files(fixture_, third);
  fixture_.add_segment(third);
  fixture_.write_text("meta.json", fixture_.meta_json());
  ASSERT_TRUE(wait_for_generation(*provider, 2));
  EXPECT_EQ(provider->current().segment_readers().size(), 3u);

  // The old searcher still answers from its two segments, documents included.
  const testing::ListQuery all_four([](const SegmentReader&) {
    return std::vector<std::pair<DocId, Score>>{{0, 1.0f}, {1, 1.0f}, {2, 1.0f}, {3, 1.0f}};
  });
  auto old_result = old_searcher.search_top_and_count(all_four, top_score_collector_new(50));
  ASSERT_TRUE(old_result.ok());
  // The query lists four documents in each segment: 2 × 4 = 8 here, and 3 × 4 = 12 for the new
  // searcher below.
  EXPECT_EQ(old_result->count, 8u);
  EXPECT_TRUE(old_searcher.doc(DocLocator{1, 3}).ok());
  EXPECT_EQ(provider->current().search_top_and_count(all_four, top_score_collector_new(50))->count, 12u);

  // A segment whose files are missing: the reload fails before taking an id.
  const testing::SegmentFixture fourth = small_segment(3);
  fixture_.add_segment(fourth);
  fixture_.write_text("meta.json", fixture_.meta_json());
  // The id cannot show that a failed reload has taken place, so the test waits for the log line
  // before it checks that nothing changed.
  ASSERT_TRUE(log.wait_for("ERROR trovex::reader Error while loading searcher after commit was detected. OpenReadError"));
  EXPECT_EQ(provider->current().generation().generation_id, 2u);
  EXPECT_EQ(provider->current().segment_readers().size(), 3u);

  // Once the files are there, the next change gets the id after the current one.
  write_segment_files(fixture_, fourth);
  // The segment list is the same as in the last write, so the opstamp is what sets this one apart.
  fixture_.opstamp(11);
  fixture_.write_text("meta.json", fixture_.meta_json());
  ASSERT_TRUE(wait_for_generation(*provider, 3));
  EXPECT_EQ(provider->current().segment_readers().size(), 4u);
}

// Records under a mutex because warm may run on pool threads and garbage_collect on the background
// thread. The flags are set by a test before the warmer is put to use.
class RecordingWarmer : public Warmer {
 public:
  Status warm(const Searcher& searcher) override {
    // Sixteen bytes is the longest thread name Linux keeps, terminating null included.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::lock_guard lock(mutex);
    thread_names.push_back(name);
    warmed.push_back(searcher.generation().generation_id);
    if (throw_text) throw std::runtime_error(throw_text);
    // Waits while holding this warmer's own mutex; the partner has a separate one, so it can still
    // arrive.
    if (meet) meet->arrive_and_wait();
    return ok_status();
  }
  void garbage_collect(const std::vector<std::shared_ptr<const SearcherGeneration>>& live) override {
    // Thrown before the lock is taken and before anything is counted.
    if (throw_in_collect) throw std::runtime_error("secret detail");
    std::lock_guard lock(mutex);
    ++collections;
    last_live = live.size();
  }

  std::mutex mutex;
  std::vector<std::string> thread_names;
  std::vector<uint64_t> warmed;
  int collections = 0;
  size_t last_live = 0;
  const char* throw_text = nullptr;
  bool throw_in_collect = false;
  // When set, warmers wait for one another, so a pool must run them on two threads at once.
  std::shared_ptr<std::latch> meet;
};

TEST_F(ProviderOverFolder, WarmersRunOnTheCallerOrOnANamedPool) {
  for (size_t threads : {1u, 4u}) {
    auto first = std::make_shared<RecordingWarmer>();
    auto second = std::make_shared<RecordingWarmer>();
    // Only for the pool run: on a single thread the first warmer would wait forever for the
    // second.
    if (threads > 1) first->meet = second->meet = std::make_shared<std::latch>(2);
    SearcherProviderConfig config(*index_);
    config.reload_mode = ReloadMode::OnRequest;
    // The config holds weak pointers, so the local shared pointers are what keep the warmers
    // alive.
    config.warmers = {first, second};
    config.warming_threads = threads;
    auto provider = SearcherProvider::create(std::move(config));
    ASSERT_TRUE(provider.ok()) << provider.error().debug();
    EXPECT_TRUE(provider->warming()->gc_thread_started());
    char caller[16] = {};
    pthread_getname_np(pthread_self(), caller, sizeof(caller));
    std::vector<std::string> names = {first->thread_names.at(0), second->thread_names.at(0)};
    // Which warmer lands on which thread is not fixed, so the names are compared in sorted order.
    std::sort(names.begin(), names.end());
    if (threads == 1) {
      EXPECT_EQ(names, (std::vector<std::string>{caller, caller}));
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"trovex-warm-0", "trovex-warm-1"}));
    }
  }
}

TEST_F(ProviderOverFolder, CollectionRunsOnlyWhenAWarmedGenerationIsGone) {
  auto warmer = std::make_shared<RecordingWarmer>();
  auto registry = std::make_shared<SearcherGenerationRegistry>();
  auto warming = std::make_shared<WarmingState>(1, std::vector<std::weak_ptr<Warmer>>{warmer}, registry);
  std::atomic<uint64_t> counter{0};
  std::optional<Searcher> first(*build_searcher(*index_, 10, warming, counter, *registry));
  const Searcher second = *build_searcher(*index_, 10, warming, counter, *registry);
  EXPECT_EQ(warmer->warmed, (std::vector<uint64_t>{0, 1}));
  // Both searchers are still held, so no warmed generation has gone and the warmer must not be
  // called.
  warming->gc_generations();
  {
    std::lock_guard lock(warmer->mutex);
    EXPECT_EQ(warmer->collections, 0);
  }
  first.reset();
  warming->gc_generations();
  std::lock_guard lock(warmer->mutex);
  // At least one rather than exactly one, since the background thread may have collected as well.
  // The single live generation is that of second.
  EXPECT_GE(warmer->collections, 1);
  EXPECT_EQ(warmer->last_live, 1u);
}

TEST_F(ProviderOverFolder, BackgroundCollectionLogsAFailureAndGoesOn) {
  LogCapture log;
  auto warmer = std::make_shared<RecordingWarmer>();
  warmer->throw_in_collect = true;
  auto registry = std::make_shared<SearcherGenerationRegistry>();
  auto warming = std::make_shared<WarmingState>(1, std::vector<std::weak_ptr<Warmer>>{warmer}, registry);
  std::atomic<uint64_t> counter{0};
  // Warmed and dropped at once: the next tick of "trovex-warm-gc" finds the generation gone.
  ASSERT_TRUE(build_searcher(*index_, 10, warming, counter, *registry).ok());
  EXPECT_TRUE(warming->gc_thread_started());
  // The failure's content stays out of the log.
  ASSERT_TRUE(log.wait_for("ERROR trovex::reader::warming Panic in Warmer GC Any { .. }"));
}

TEST_F(ProviderOverFolder, FailedWarmerFailsTheBuildAndUsesUpItsId) {
  auto warmer = std::make_shared<RecordingWarmer>();
  warmer->throw_text = "cache exploded";
  auto registry = std::make_shared<SearcherGenerationRegistry>();
  auto warming = std::make_shared<WarmingState>(1, std::vector<std::weak_ptr<Warmer>>{warmer}, registry);
  std::atomic<uint64_t> counter{0};
  // The warmer runs last in the build, after the id was taken. Its exception comes back as an
  // InternalError carrying the exception's text.
  auto built = build_searcher(*index_, 10, warming, counter, *registry);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().kind(), EngineErrorKind::InternalError);
  EXPECT_EQ(built.error().text(), "cache exploded");
  EXPECT_EQ(counter.load(), 1u);

  // A document store that cannot be opened fails after the segments opened: its id is used up.
  fixture_.write_file(segment_id(1) + ".store", testing::footer_bytes(std::vector<uint8_t>{1, 2, 3}));
  // Opening a segment does not parse its store, so the three-byte body is only found out when the
  // searcher is created. That is before warming, which is why the error is not the warmer's.
  auto bad_store = build_searcher(*index_, 10, warming, counter, *registry);
  ASSERT_FALSE(bad_store.ok());
  EXPECT_EQ(bad_store.error().kind(), EngineErrorKind::IoError) << bad_store.error().debug();
  EXPECT_EQ(counter.load(), 2u);

  // A build that fails before its segments open takes no id.
  fixture_.add_segment(small_segment(5));
  fixture_.write_text("meta.json", fixture_.meta_json());
  auto missing = build_searcher(*index_, 10, warming, counter, *registry);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), EngineErrorKind::OpenReadError);
  EXPECT_EQ(counter.load(), 2u);
}

}  // namespace
}  // namespace trovex
