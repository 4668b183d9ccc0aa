// Opens the searcher of a fixture index folder, for the query tests and benchmarks. Test-only.
#pragma once

#include "trovex/reader/searcher_provider.h"
#include "trovex/testing/index_fixture.h"

namespace trovex::testing {

// The current searcher of the written fixture, or the error that kept it from opening.
inline Result<Searcher> open_fixture_searcher(const IndexFixture& fixture) {
  TROVEX_ASSIGN_OR_RETURN(Index index, Index::open_in_dir(fixture.path()));
  SearcherProviderConfig config(index);
  config.reload_mode = ReloadMode::OnRequest;
  TROVEX_ASSIGN_OR_RETURN(SearcherProvider provider, SearcherProvider::create(std::move(config)));
  return provider.current();
}

}  // namespace trovex::testing
