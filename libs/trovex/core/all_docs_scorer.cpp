/*
 * Walks ids directly, so no scorer is built per call.
 */
#include "trovex/core/all_docs_scorer.h"

namespace trovex {

void all_docs_for_each(uint32_t max_doc, const ScoredDocCallback& callback) {
  for (DocId doc = 0; doc < max_doc; ++doc) callback(doc, 1.0f);
}

}  // namespace trovex
