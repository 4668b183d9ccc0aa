// Time to make a searcher provider (meta lock, meta.json, 16 segment readers, 16 document store
// readers) over the synthetic library of 357,555 documents, written once into a temporary folder.
// The anchor maps every segment file of that folder and reads each of its bytes; the provider
// benchmark reports `vs_mmap_read`, its time per build over the anchor's time per pass in the same
// run (below 1.0: cheaper than touching the files once).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "trovex/reader/searcher_provider.h"
#include "trovex/testing/index_fixture.h"
#include "trovex/testing/segment_writer.h"

namespace {

using namespace trovex;
using Clock = std::chrono::steady_clock;

struct Library {
  testing::IndexFixture fixture;
  std::vector<std::filesystem::path> files;

  Library() {
    testing::add_synthetic_library(fixture);
    fixture.write();
    for (const std::string& name : fixture.managed_files()) files.push_back(fixture.path() / name);
  }
};

const Library& library() {
  static const Library instance;
  return instance;
}

uint64_t map_and_read_all(const Library& lib) {
  uint64_t sum = 0;
  for (const auto& path : lib.files) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct stat info {};
    ::fstat(fd, &info);
    const size_t size = static_cast<size_t>(info.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    const auto* bytes = static_cast<const uint8_t*>(mapped);
    for (size_t i = 0; i < size; ++i) sum += bytes[i];
    ::munmap(mapped, size);
    ::close(fd);
  }
  return sum;
}

double anchor_seconds_per_pass() {
  static const double seconds = [] {
    const Library& lib = library();
    map_and_read_all(lib);  // warm the page cache
    constexpr int kPasses = 5;
    const auto start = Clock::now();
    uint64_t sum = 0;
    for (int i = 0; i < kPasses; ++i) sum += map_and_read_all(lib);
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double>(Clock::now() - start).count() / kPasses;
  }();
  return seconds;
}

void BM_SearcherProviderBuild(benchmark::State& state) {
  const Library& lib = library();
  auto index = Index::open_in_dir(lib.fixture.path());
  if (!index.ok()) {
    state.SkipWithError(index.error().debug().c_str());
    return;
  }
  const double anchor = anchor_seconds_per_pass();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    SearcherProviderConfig config(*index);
    config.reload_mode = ReloadMode::OnRequest;
    auto provider = SearcherProvider::create(std::move(config));
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (!provider.ok()) {
      state.SkipWithError(provider.error().debug().c_str());
      return;
    }
    benchmark::DoNotOptimize(provider->current().total_docs());
  }
  state.counters["docs"] = 357555;
  state.counters["vs_mmap_read"] = seconds / static_cast<double>(state.iterations()) / anchor;
}
BENCHMARK(BM_SearcherProviderBuild)->Unit(benchmark::kMillisecond);

void BM_MapAndReadSameFiles(benchmark::State& state) {
  const Library& lib = library();
  for (auto _ : state) benchmark::DoNotOptimize(map_and_read_all(lib));
}
BENCHMARK(BM_MapAndReadSameFiles)->Unit(benchmark::kMillisecond);

}  // namespace
