// Scorer: a DocIterator that also scores its current document. Same protocol and threading as
// DocIterator (doc_set.h).
#pragma once

#include "trovex/core/doc_set.h"

namespace trovex {

class Scorer : public DocIterator {
 public:
  // The 32-bit float score of doc(). REQUIRES: doc() != END_OF_DOCS.
  virtual Score score() = 0;
};

}  // namespace trovex
