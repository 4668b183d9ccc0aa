// DenseTermCache: per segment, the terms that many documents hold (an eighth or more) kept as a bit
// set of their documents, so that a conjunction tests their membership by bits instead of decoding
// their postings block by block in every query. Those whose documents all have one and the same
// (field-norm id, term frequency) pair — the filter terms of the library search — are scored with
// that pair's constant too. Owned by the segment reader, which outlives every query on it; any
// number of threads may use it at once.
//
// Memory: at most kMaxTerms bit sets of max_doc bits each, and at most kMaxKeys terms remembered
// (those that did not qualify as a key without a bit set), so a segment of a million documents
// keeps at most 16 MiB here. Natural text has fewer words in an eighth of its paragraphs than
// kMaxTerms, so a long session keeps them all rather than only the first few it met.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "trovex/core/doc_set.h"

namespace trovex {

// Whether a term of `doc_freq` documents in a segment of `max_doc` is dense enough to keep as bits.
inline bool dense_enough(uint64_t doc_freq, uint64_t max_doc) { return doc_freq > 0 && doc_freq * 8 >= max_doc; }

struct DenseTerm {
  std::vector<uint64_t> words;  // bit d % 64 of word d / 64 set when the term holds document d
  uint32_t doc_freq = 0;
  // Whether every document of the term has the same pair, and which.
  bool uniform = false;
  uint8_t fieldnorm_id = 0;
  uint32_t term_freq = 0;

  bool contains(DocId d) const { return ((words[d >> 6] >> (d & 63)) & 1u) != 0; }
  // The first document >= target the term holds; END_OF_DOCS when none.
  DocId next_from(DocId target) const {
    size_t w = target >> 6;
    if (w >= words.size()) return END_OF_DOCS;
    uint64_t bits = words[w] & (~uint64_t{0} << (target & 63));
    while (bits == 0) {
      if (++w == words.size()) return END_OF_DOCS;
      bits = words[w];
    }
    return static_cast<DocId>(w * 64 + static_cast<size_t>(std::countr_zero(bits)));
  }
};

class DenseTermCache {
 public:
  static constexpr size_t kMaxTerms = 128;
  static constexpr size_t kMaxKeys = 1024;

  // The term kept under `key`, built by `build` on the first request. No lock is held while it
  // builds; other requests for the same key wait for that one build. Null when `build` answered
  // none, or when the cache is full (nothing is then built).
  std::shared_ptr<const DenseTerm> get_or_build(std::string_view key,
                                                const std::function<std::optional<DenseTerm>()>& build);
  // The term kept under `key` when one is built already; null otherwise. Builds nothing.
  std::shared_ptr<const DenseTerm> find(std::string_view key);

 private:
  struct Slot {
    std::once_flag once;
    std::shared_ptr<const DenseTerm> term;
  };

  // Looked up by the term's bytes without building a string (a lookup per term and segment).
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };

  std::mutex lock_;
  std::unordered_map<std::string, std::shared_ptr<Slot>, KeyHash, std::equal_to<>> slots_;  // guarded by lock_
  size_t kept_terms_ = 0;                               // guarded by lock_
};

}  // namespace trovex
