// The DocIterator protocol as one reusable check: every iterator type's tests call it with a
// factory of fresh iterators and the documents they must yield. It walks by advance, by batches,
// by seeks (present, absent, backwards, past the end) and counts with and without an alive set.
// Test-only; reports through GoogleTest's non-fatal expectations.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "trovex-common/stored_bitset.h"
#include "trovex/core/doc_set.h"

namespace trovex::testing {

using DocIteratorFactory = std::function<std::unique_ptr<DocIterator>()>;

// `expected`: ascending, all below `max_doc`. Fresh iterators from `make` must yield exactly them.
void expect_doc_iterator_contract(const DocIteratorFactory& make, const std::vector<DocId>& expected, uint32_t max_doc);

// An alive set over `max_doc` documents holding only `alive`.
StoredBitset alive_set_of(uint32_t max_doc, const std::vector<DocId>& alive);

}  // namespace trovex::testing
