// The repair of a cut-off recording over a file of 8-byte boxes (the worst case for its walk: one
// header every 8 bytes), beside the anchor: reading the same file through read() in 1 MiB chunks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "record/record_files.h"

namespace {

// 32 MiB, which is 4,194,304 boxes of 8 bytes. The two boxes at the head of the file add 24 bytes
// that the rates leave out.
constexpr std::size_t kFileBytes = 32u << 20;

// The process id in the name keeps runs at the same time apart. The stream closes on return, so
// the bytes have left its buffer before the path is used; the caller removes the file.
std::string make_file() {
  const std::string path = (std::filesystem::temp_directory_path() / ("repair_bench_" + std::to_string(getpid()) + ".mp4")).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Box sizes are big-endian and count their own header: 16 covers the 8 header bytes and 8 of
  // content.
  const char ftyp[16] = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0};
  const char moov[8] = {0, 0, 0, 8, 'm', 'o', 'o', 'v'};
  out.write(ftyp, sizeof ftyp);
  out.write(moov, sizeof moov);
  // 1 MiB is a whole number of boxes (131,072), so repeating the buffer 32 times never splits one.
  std::vector<char> boxes(1 << 20);
  for (std::size_t at = 0; at < boxes.size(); at += 8) {
    const char free_box[8] = {0, 0, 0, 8, 'f', 'r', 'e', 'e'};
    std::copy(free_box, free_box + 8, boxes.begin() + static_cast<long>(at));
  }
  for (std::size_t written = 0; written < kFileBytes; written += boxes.size()) out.write(boxes.data(), static_cast<long>(boxes.size()));
  return path;
}

void BM_RepairWalksEightByteBoxes(benchmark::State& state) {
  const std::string path = make_file();
  // Summed apart because the benchmark's own time covers both halves of an iteration.
  double repair_seconds = 0, read_seconds = 0;
  std::vector<char> chunk(1 << 20);
  for (auto _ : state) {
    auto began = std::chrono::steady_clock::now();
    auto kept = lumenark::record::repair_unfinished_recording(path);
    repair_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!kept.ok()) {
      state.SkipWithError(kept.message().c_str());
      break;
    }
    began = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t total = 0;
    for (ssize_t got; (got = ::read(fd, chunk.data(), chunk.size())) > 0;) total += static_cast<std::size_t>(got);
    ::close(fd);
    benchmark::DoNotOptimize(total);
    read_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  }
  // The MiB count covers the iterations together, as the seconds do: 5 passes in 0.1 s give 32 x 5
  // / 0.1 = 1600.
  state.counters["repair_mib_per_s"] = benchmark::Counter(kFileBytes / 1048576.0 * state.iterations() / repair_seconds);
  state.counters["read_mib_per_s"] = benchmark::Counter(kFileBytes / 1048576.0 * state.iterations() / read_seconds);
  state.counters["repair_over_read_time"] = repair_seconds / read_seconds;
  std::remove(path.c_str());
}

BENCHMARK(BM_RepairWalksEightByteBoxes)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
