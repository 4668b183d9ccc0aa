// The library search's managed state: the opened copy of the search index, if any. Start-up
// registers one with no index; the search commands reach it through the shell. Any thread; `index`
// is guarded by `mu`.
#pragma once

#include <memory>
#include <mutex>

namespace lumenark::search {

struct LoadedIndex;  // the opened index with its schema and searcher (the library search module)

struct AppState {
  std::mutex mu;
  std::shared_ptr<LoadedIndex> index;  // guarded by mu; null while no index is loaded
};

}  // namespace lumenark::search
