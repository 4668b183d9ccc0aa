// DocIterator: walks the documents of one segment in strictly ascending order. A fresh iterator
// stands on its first document (END_OF_DOCS when it has none); advance() moves to the next one
// and returns it; an exhausted iterator stands on END_OF_DOCS for good. seek(target) returns the
// first document >= target and never moves backwards (a target at or below the current document
// returns that document). fill_batch, seek, count and count_all have shared forms written on top
// of doc() and advance(), which most iterators keep. An iterator belongs to one thread.
//
// Errors: an iterator that cannot read on (a damaged postings or positions block) ends: it stands
// on END_OF_DOCS from then on and status() holds the error. The first error met wins and is never
// replaced. Iterators that cannot fail keep the default, always OK. A combining iterator answers
// the first error among its children (those it has dropped on the way first, then the others in
// member order); it may walk on over the others after one has failed, so its status() is final
// only once it stands on END_OF_DOCS. Whoever walks an iterator to its end checks status() once there,
// never per document: an error means what the walk handed out is incomplete, and the walk fails
// with that error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "trovex-common/result.h"

namespace trovex {

class StoredBitset;

using DocId = uint32_t;
using Score = float;

// The current document of an exhausted iterator.
inline constexpr DocId END_OF_DOCS = 2147483647;
inline constexpr size_t kDocBatchSize = 64;
using DocBatch = std::array<DocId, kDocBatchSize>;

// Operations in slot order: advance, seek, fill_batch, doc, estimated_len, count, count_all, status.
class DocIterator {
 public:
  virtual ~DocIterator() = default;

  virtual DocId advance() = 0;
  virtual DocId seek(DocId target);
  // Writes up to 64 documents from the current one on; answers how many. After a full batch the
  // iterator stands on the document after the 64th.
  virtual size_t fill_batch(DocBatch& buffer);
  virtual DocId doc() const = 0;
  virtual uint32_t estimated_len() const = 0;
  // Alive documents from the current one to the end; the iterator ends exhausted. The alive set's
  // bytes must cover every document met (fatal otherwise).
  virtual uint32_t count(const StoredBitset& alive);
  // Every document from the current one to the end, deleted ones included.
  virtual uint32_t count_all();
  // OK, or the error that ended the iteration early (see above).
  virtual const Status& status() const;
};

// The status of iterators that cannot fail.
const Status& ok_doc_status();
// The first error among `statuses`, in order; OK when there is none.
template <typename... Statuses>
const Status& first_error(const Statuses&... statuses) {
  const Status* found = &ok_doc_status();
  ((found = found->ok() ? &statuses : found), ...);
  return *found;
}

// The shared forms, for iterators that override a slot but still want them.
DocId doc_set_seek(DocIterator& it, DocId target);
size_t doc_set_fill_batch(DocIterator& it, DocBatch& buffer);
uint32_t doc_set_count(DocIterator& it, const StoredBitset& alive);
uint32_t doc_set_count_all(DocIterator& it);

}  // namespace trovex
