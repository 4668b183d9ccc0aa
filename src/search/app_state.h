// The library search's managed state: the opened copy of the search index, if any. Start-up
// registers one with no index; the search commands reach it through the shell. Any thread; `index`
// is guarded by `mu`, which a search holds only to take its own reference to the index (it searches
// without the lock); loads and clears of the local copy are serialised by `load_mu` instead, so a
// copy in progress never holds up a search.
#pragma once

#include <memory>
#include <mutex>

namespace lumenark::search {

struct LoadedIndex;  // the opened index (library_index.h)

struct AppState {
  std::mutex mu;
  std::shared_ptr<LoadedIndex> index;  // guarded by mu; null while no index is loaded

  // Held by a load or a clear of the local copy from start to end; never while holding `mu`
  // waits for it (the store step takes `mu` inside `load_mu`, never the other way round).
  std::mutex load_mu;
};

}  // namespace lumenark::search
