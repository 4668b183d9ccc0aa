// DenseTermCache: per segment, the terms that nearly every document holds with one and the same
// (field-norm id, term frequency) pair — the filter terms of the library search — kept as a bit
// set of their documents, so that a query answers their seeks by bit tests and scores them with a
// constant instead of decoding their postings block by block every time. Owned by the segment
// reader, which outlives every query on it; any number of threads may use it at once.
//
// Memory: at most kMaxTerms bit sets of max_doc bits each, and at most kMaxKeys terms remembered
// (those that did not qualify as a key without a bit set), so a segment of a million documents
// keeps at most 4 MiB here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "trovex/core/doc_set.h"

namespace trovex {

struct DenseTerm {
  std::vector<uint64_t> words;  // bit d % 64 of word d / 64 set when the term holds document d
  uint32_t doc_freq = 0;
  // What every document of the term has.
  uint8_t fieldnorm_id = 0;
  uint32_t term_freq = 0;

  bool contains(DocId d) const { return ((words[d >> 6] >> (d & 63)) & 1u) != 0; }
  // The first document >= target the term holds; END_OF_DOCS when none.
  DocId next_from(DocId target) const;
};

class DenseTermCache {
 public:
  static constexpr size_t kMaxTerms = 32;
  static constexpr size_t kMaxKeys = 1024;

  // The term kept under `key`, built by `build` on the first request. No lock is held while it
  // builds; other requests for the same key wait for that one build. Null when `build` answered
  // none, or when the cache is full (nothing is then built).
  std::shared_ptr<const DenseTerm> get_or_build(const std::string& key,
                                                const std::function<std::optional<DenseTerm>()>& build);

 private:
  struct Slot {
    std::once_flag once;
    std::shared_ptr<const DenseTerm> term;
  };

  std::mutex lock_;
  std::map<std::string, std::shared_ptr<Slot>> slots_;  // guarded by lock_
  size_t kept_terms_ = 0;                               // guarded by lock_
};

}  // namespace trovex
