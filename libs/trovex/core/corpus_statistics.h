// CorpusStatistics: the corpus-wide counts BM25 reads when a weight is built. The searcher
// answers them over all its segments; tests answer them from fixed numbers. Implementations are
// read-only and may be asked from several threads.
#pragma once

#include <cstdint>

#include "trovex-common/result.h"
#include "trovex/core/engine_fwd.h"
#include "trovex/schema/field.h"

namespace trovex {

// Operations in slot order.
class CorpusStatistics {
 public:
  virtual ~CorpusStatistics() = default;

  // The field's token count over the corpus.
  virtual Result<uint64_t> total_tokens(Field field) const = 0;
  // Documents in the corpus, deleted ones included.
  virtual Result<uint64_t> total_docs() const = 0;
  // Documents holding the term, deleted ones included; 0 when absent.
  virtual Result<uint64_t> doc_freq(const Term& term) const = 0;
};

}  // namespace trovex
