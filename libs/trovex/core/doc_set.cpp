/*
 * Builds seeking, batching and counting from doc() and advance() alone, starting wherever the
 * iterator stands, and installs them as the DocIterator defaults.
 */
#include "trovex/core/doc_set.h"

#include "trovex-common/stored_bitset.h"

namespace trovex {

DocId doc_set_seek(DocIterator& it, DocId target) {
  DocId doc = it.doc();
  while (doc < target) doc = it.advance();
  return doc;
}

size_t doc_set_fill_batch(DocIterator& it, DocBatch& buffer) {
  if (it.doc() == END_OF_DOCS) return 0;
  for (size_t k = 0; k < kDocBatchSize; ++k) {
    buffer[k] = it.doc();
    // The id at k is already stored, so ending here leaves k + 1 entries: a walk of 3 documents
    // returns 3 at k = 2.
    if (it.advance() == END_OF_DOCS) return k + 1;
  }
  return kDocBatchSize;
}

uint32_t doc_set_count(DocIterator& it, const StoredBitset& alive) {
  DocId doc = it.doc();
  if (doc == END_OF_DOCS) return 0;
  uint32_t count = 0;
  while (true) {
    // The alive bit is read before advance() replaces doc, which may become END_OF_DOCS and must
    // never be looked up in the alive set.
    const bool is_alive = alive.contains(doc);
    doc = it.advance();
    count += is_alive;
    if (doc == END_OF_DOCS) return count;
  }
}

uint32_t doc_set_count_all(DocIterator& it) {
  if (it.doc() == END_OF_DOCS) return 0;
  uint32_t count = 1;
  while (it.advance() != END_OF_DOCS) ++count;
  return count;
}

DocId DocIterator::seek(DocId target) { return doc_set_seek(*this, target); }
size_t DocIterator::fill_batch(DocBatch& buffer) { return doc_set_fill_batch(*this, buffer); }
uint32_t DocIterator::count(const StoredBitset& alive) { return doc_set_count(*this, alive); }
uint32_t DocIterator::count_all() { return doc_set_count_all(*this); }
const Status& DocIterator::status() const { return ok_doc_status(); }

const Status& ok_doc_status() {
  static const Status ok;
  return ok;
}

}  // namespace trovex
