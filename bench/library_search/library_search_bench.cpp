// The library search benchmark. Three uses:
//   library_search_bench --write-synthetic FOLDER
//       writes the synthetic text library (synthetic_text_library.h) into FOLDER;
//   library_search_bench --write-natural FOLDER
//       writes the natural-text library made from Debian's bible-kjv (natural_text_library.h):
//       FOLDER/index, the anchor's database FOLDER/xapian and the query file FOLDER/queries.tsv;
//   library_search_bench INDEX_FOLDER QUERY_FILE [ROUNDS] [--xapian DATABASE]
//       runs every query of the file (lines "class<TAB>query text") ROUNDS times (default 5, after one
//       warm-up round) in the sermon-content corpus, exact mode for classes whose name begins with
//       "exact", one thread, and prints per class and part:
//         part class n p50 p95 p99 totalCount-sum   (times in milliseconds, counts of one round)
//       where part "engine" is the query built and run to the top 50 plus the count on a searcher
//       made once, and part "command" is run_search as the command runs it (the opened index's
//       searcher, stored documents, snippets) plus the JSON answer; part "overhead" is, per query,
//       the command's time less the engine's of the same round: what the command adds, paired, so
//       less noisy than the difference of the two parts' percentiles. LIBRARY_BENCH_ENGINE_ONLY set
//       in the environment leaves the command part out (for profiles of the engine alone);
//       LIBRARY_BENCH_DUMP=FILE writes each query's engine hits (segment, document, score bits) and
//       count of the first round to FILE, to compare the results of two builds; LIBRARY_BENCH_SLOW=MS
//       lists on standard error the queries whose engine part took MS or more in the first round;
//       LIBRARY_BENCH_JSON=FILE writes each query's JSON answer of the first round to FILE, one a
//       line, to compare the command's answers of two builds byte for byte.
//       With --xapian, each query also runs in Xapian (xapian_anchor.h) right after ours, and the
//       run ends with a table per class: ours and Xapian's engine p50 and p99 and the ratios
//       Xapian / ours at p50 and p99, and the command's p99. Counts that differ from ours are
//       listed on standard error (exact and starred classes follow slightly different rules).
//   library_search_bench --compare INDEX_FOLDER QUERY_FILE
//       answers every query of the file in each of the four corpora both by the pruned search and
//       by the exhaustive one and counts the answers that differ (hits, score bits or count);
//   library_search_bench --copy INDEX_FOLDER SCRATCH_FOLDER [ROUNDS]
//       times init_index's checked copy of the index folder beside a plain copy of its files.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "search/library_index.h"
#include "search/library_search.h"
#include "natural_text_library.h"
#include "synthetic_text_library.h"
#include "xapian_anchor.h"
#include "trovex/reader/searcher_provider.h"
#include "trovex/testing/exhaustive_search.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace lumenark;

struct Query {
  std::string klass;
  std::string text;
};

struct Sample {
  std::vector<double> ms;
  uint64_t total_count = 0;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t i = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  return values[i];
}

double elapsed_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int run(const std::string& folder, const std::string& query_file, int rounds, const std::string& xapian_folder) {
  std::vector<Query> queries;
  std::ifstream in(query_file);
  for (std::string line; std::getline(in, line);) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos || line.empty()) continue;
    queries.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  if (queries.empty()) {
    std::cerr << "no queries in " << query_file << "\n";
    return 2;
  }
  auto opened = search::open_search_index(folder);
  if (!opened.ok()) {
    std::cerr << opened.error().display() << "\n";
    return 1;
  }
  search::AppState state;
  state.index = std::make_shared<search::LoadedIndex>(*opened);
  auto provider = trovex::index_searcher_provider(*opened);
  if (!provider.ok()) {
    std::cerr << provider.error().display() << "\n";
    return 1;
  }
  const trovex::Searcher searcher = trovex::searcher_provider_current(*provider);
  const search::SearchFields fields = search::lookup_search_fields(searcher.schema()).value();

  // For profiles of the engine alone.
  const bool engine_only = std::getenv("LIBRARY_BENCH_ENGINE_ONLY") != nullptr;
  const char* dump_path = std::getenv("LIBRARY_BENCH_DUMP");
  const char* slow = std::getenv("LIBRARY_BENCH_SLOW");
  const double slow_ms = slow != nullptr ? std::atof(slow) : 0.0;
  std::ofstream dump;
  if (dump_path != nullptr) dump.open(dump_path);
  const char* json_path = std::getenv("LIBRARY_BENCH_JSON");
  std::ofstream json_dump;
  if (json_path != nullptr) json_dump.open(json_path);
  std::vector<std::string> order;
  std::map<std::string, Sample> engine, command, overhead, xapian;
  std::unique_ptr<bench::XapianAnchor> anchor;
  if (!xapian_folder.empty()) anchor = std::make_unique<bench::XapianAnchor>(xapian_folder);
  for (int round = -1; round < rounds; ++round) {
    for (const Query& q : queries) {
      const bool exact = q.klass.rfind("exact", 0) == 0;
      const std::optional<std::string> type = exact ? std::optional<std::string>("exact") : std::nullopt;
      if (round == 0 && !engine.count(q.klass)) order.push_back(q.klass);

      auto start = Clock::now();
      auto query = search::build_library_query(searcher.index(), fields,
                                               search::SearchRequest{q.text, "sermon-content", type, std::nullopt});
      if (!query.ok()) {
        std::cerr << q.text << ": " << query.message() << "\n";
        return 1;
      }
      auto found = trovex::searcher_search_top_and_count(searcher, **query, trovex::TopScoreCollector(50));
      const double engine_ms = elapsed_ms(start);
      if (!found.ok()) {
        std::cerr << q.text << ": " << found.error().display() << "\n";
        return 1;
      }

      if (round >= 0) engine[q.klass].ms.push_back(engine_ms);
      if (round == 0 && slow_ms > 0 && engine_ms >= slow_ms) {
        std::fprintf(stderr, "slow %s %.2f ms \"%s\" count %llu\n", q.klass.c_str(), engine_ms, q.text.c_str(),
                     static_cast<unsigned long long>(found->count));
      }
      if (round == 0 && dump.is_open()) {
        dump << q.klass << '\t' << q.text << '\t' << found->count << '\n';
        for (const trovex::Hit& hit : found->hits) {
          uint32_t bits = 0;
          std::memcpy(&bits, &hit.score, sizeof bits);
          dump << ' ' << hit.doc.segment_ordinal << ':' << hit.doc.doc << ':' << std::hex << bits << std::dec << '\n';
        }
      }
      if (round == 0) engine[q.klass].total_count += found->count;
      if (anchor) {
        start = Clock::now();
        const bench::XapianAnchor::Found anchor_found = anchor->search(q.text, exact);
        const double anchor_ms = elapsed_ms(start);
        if (round >= 0) xapian[q.klass].ms.push_back(anchor_ms);
        if (round == 0) {
          xapian[q.klass].total_count += anchor_found.count;
          if (anchor_found.count != found->count) {
            std::cerr << "count differs: " << q.klass << " \"" << q.text << "\" ours " << found->count << " xapian "
                      << anchor_found.count << "\n";
          }
        }
      }
      if (engine_only) continue;
      start = Clock::now();
      auto response = search::run_search(state, q.text, "sermon-content", type, std::nullopt);
      if (!response.ok()) {
        std::cerr << q.text << ": " << response.message() << "\n";
        return 1;
      }
      const uint64_t total_count = response->total_count;
      const std::string json = search::search_response_text(*response, shell::Json::error_handler_t::strict);
      const double command_ms = elapsed_ms(start);
      if (round < 0) continue;
      if (round == 0 && json_dump.is_open()) json_dump << q.klass << '\t' << q.text << '\t' << json << '\n';
      command[q.klass].ms.push_back(command_ms);
      overhead[q.klass].ms.push_back(command_ms - engine_ms);
      if (round == 0) command[q.klass].total_count += total_count;
    }
  }
  for (const auto& [part, samples] :
       {std::pair{"engine", &engine}, std::pair{"command", &command}, std::pair{"overhead", &overhead},
        std::pair{"xapian", &xapian}}) {
    for (const std::string& klass : order) {
      if (!samples->count(klass)) continue;
      const Sample& s = (*samples)[klass];
      std::printf("%s %s %zu %.3f %.3f %.3f %llu\n", part, klass.c_str(), s.ms.size(), percentile(s.ms, 0.50),
                  percentile(s.ms, 0.95), percentile(s.ms, 0.99), static_cast<unsigned long long>(s.total_count));
    }
  }
  if (anchor) {
    std::printf("\n| class | ours p50 / p99 | Xapian p50 / p99 | Xapian / ours at p50, p99 | command p99 |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const std::string& klass : order) {
      const double o50 = percentile(engine[klass].ms, 0.50), o99 = percentile(engine[klass].ms, 0.99);
      const double x50 = percentile(xapian[klass].ms, 0.50), x99 = percentile(xapian[klass].ms, 0.99);
      std::printf("| %s | %.2f / %.2f | %.2f / %.2f | %.1f, %.1f | %.2f |\n", klass.c_str(), o50, o99, x50, x99,
                  x50 / o50, x99 / o99, engine_only ? 0.0 : percentile(command[klass].ms, 0.99));
    }
  }
  return 0;
}

// The working copy as init_index makes it (every segment file read back for its checksum) beside
// the anchor, the same files copied alone; `rounds` of each, alternating, the median of each and
// their ratio in milliseconds.
int copy_time(const std::filesystem::path& source, const std::filesystem::path& scratch, int rounds) {
  namespace fs = std::filesystem;
  std::vector<double> plain, checked;
  const auto fresh = [&] {
    fs::remove_all(scratch);
    fs::create_directories(scratch);
  };
  for (int round = -1; round < rounds; ++round) {
    fresh();
    auto start = Clock::now();
    for (const auto& entry : fs::directory_iterator(source)) {
      if (entry.is_regular_file()) fs::copy_file(entry.path(), scratch / entry.path().filename());
    }
    const double plain_ms = elapsed_ms(start);
    fresh();
    start = Clock::now();
    const Status copied = search::copy_index_files(source, scratch);
    const double checked_ms = elapsed_ms(start);
    if (!copied.ok()) {
      std::cerr << copied.message() << "\n";
      return 1;
    }
    if (round < 0) continue;  // the warm-up round fills the page cache
    plain.push_back(plain_ms);
    checked.push_back(checked_ms);
  }
  fs::remove_all(scratch);
  const double p = percentile(plain, 0.5), c = percentile(checked, 0.5);
  std::printf("copy %d rounds: plain %.1f ms, checked %.1f ms, checked / plain %.2f\n", rounds, p, c, c / p);
  return 0;
}

// Every query of the file in each of the four corpora (exact for the exact classes), answered by
// the searcher's pruned walk and by the exhaustive one (trovex/testing/exhaustive_search.h): the
// hits (segment, document, score bits) and counts that differ are listed; the exit status is 1
// when any does.
int compare_paths(const std::string& folder, const std::string& query_file) {
  std::vector<Query> queries;
  std::ifstream in(query_file);
  for (std::string line; std::getline(in, line);) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) queries.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  auto opened = search::open_search_index(folder);
  if (!opened.ok()) {
    std::cerr << opened.error().display() << "\n";
    return 1;
  }
  auto provider = trovex::index_searcher_provider(*opened);
  if (!provider.ok()) {
    std::cerr << provider.error().display() << "\n";
    return 1;
  }
  const trovex::Searcher searcher = trovex::searcher_provider_current(*provider);
  const search::SearchFields fields = search::lookup_search_fields(searcher.schema()).value();
  uint64_t compared = 0, differences = 0;
  for (const char* mode : {"sermon-title", "sermon-content", "bible", "mixed"}) {
    uint64_t mode_differences = 0;
    for (const Query& q : queries) {
      const bool exact = q.klass.rfind("exact", 0) == 0;
      const search::SearchRequest request{q.text, mode, exact ? std::optional<std::string>("exact") : std::nullopt,
                                          std::nullopt};
      auto query = search::build_library_query(searcher.index(), fields, request);
      if (!query.ok()) continue;
      auto pruned = trovex::searcher_search_top_and_count(searcher, **query, trovex::TopScoreCollector(50));
      auto exhaustive = trovex::testing::exhaustive_top_and_count(searcher, **query, 50);
      ++compared;
      if (!pruned.ok() || !exhaustive.ok()) {
        std::cerr << mode << " \"" << q.text << "\": search failed\n";
        ++mode_differences;
        continue;
      }
      if (trovex::testing::hit_texts(pruned->hits) != trovex::testing::hit_texts(exhaustive->hits) ||
          pruned->count != exhaustive->count) {
        ++mode_differences;
        std::cerr << mode << " \"" << q.text << "\" differs: count " << pruned->count << " against "
                  << exhaustive->count << "\n";
      }
    }
    std::printf("%s: %zu queries, %llu differences\n", mode, queries.size(),
                static_cast<unsigned long long>(mode_differences));
    differences += mode_differences;
  }
  std::printf("compared %llu queries, %llu differences\n", static_cast<unsigned long long>(compared),
              static_cast<unsigned long long>(differences));
  return differences == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--copy") {
    return copy_time(argv[2], argv[3], argc > 4 ? std::max(1, std::atoi(argv[4])) : 5);
  }
  if (argc == 4 && std::string(argv[1]) == "--compare") return compare_paths(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--write-synthetic") {
    lumenark::bench::write_synthetic_text_library(argv[2]);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--write-natural") {
    try {
      lumenark::bench::write_natural_library(argv[2]);
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      return 1;
    }
    return 0;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string xapian_folder;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--xapian") {
      xapian_folder = args[i + 1];
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i + 2));
      break;
    }
  }
  if (args.size() < 2) {
    std::cerr << "usage: library_search_bench --write-synthetic FOLDER\n"
                 "       library_search_bench --write-natural FOLDER\n"
                 "       library_search_bench INDEX_FOLDER QUERY_FILE [ROUNDS] [--xapian DATABASE]\n"
                 "       library_search_bench --compare INDEX_FOLDER QUERY_FILE\n"
                 "       library_search_bench --copy INDEX_FOLDER SCRATCH_FOLDER [ROUNDS]\n";
    return 2;
  }
  return run(args[0], args[1], args.size() > 2 ? std::max(1, std::atoi(args[2].c_str())) : 5, xapian_folder);
}
