// FieldnormLookup: the field-norm ids of one field of one segment, one byte per document, or one
// constant id for every document (term scorers use id 1 when a field has no section or scoring
// is off). Opening checks that a section holds exactly max_doc bytes, so every lookup of a
// document below max_doc stays inside it. Immutable; shared between threads.
#pragma once

#include <cstdint>
#include <optional>

#include "trovex-common/file_slice.h"
#include "trovex-common/owned_bytes.h"
#include "trovex-common/result.h"
#include "trovex/core/doc_set.h"
#include "trovex/fieldnorm/fieldnorm_format.h"

namespace trovex {

class CompositeFile;

class FieldnormLookup {
 public:
  // Over a field's section: the slice's read error, or DataCorruption when it is not max_doc bytes.
  static Result<FieldnormLookup> open(const FileSlice& section, DocId max_doc);
  // `num_docs` documents that all have `fieldnorm_id`.
  static FieldnormLookup constant(uint32_t num_docs, uint8_t fieldnorm_id);

  // Byte d of the section, or the constant id. REQUIRES: doc < num_docs().
  uint8_t fieldnorm_id(DocId doc) const { return bytes_ ? bytes_->data()[doc] : constant_id_; }
  // Starts loading doc's id into the cache, for a reader that will ask for it shortly.
  void prefetch(DocId doc) const {
    if (bytes_) __builtin_prefetch(bytes_->data() + doc);
  }
  // The field length the id stands for.
  uint32_t fieldnorm(DocId doc) const { return FIELDNORM_TO_LENGTH[fieldnorm_id(doc)]; }
  uint32_t num_docs() const { return num_docs_; }

 private:
  FieldnormLookup(std::optional<OwnedBytes> bytes, uint32_t num_docs, uint8_t constant_id)
      : bytes_(std::move(bytes)), num_docs_(num_docs), constant_id_(constant_id) {}

  std::optional<OwnedBytes> bytes_;
  uint32_t num_docs_;
  uint8_t constant_id_;
};

// The lookup of `field` from the segment's `.fieldnorm` composite file: none when the file has no
// section for it; otherwise as FieldnormLookup::open.
Result<std::optional<FieldnormLookup>> fieldnorm_lookup_for_field(const CompositeFile& fieldnorms, uint32_t field,
                                                                  DocId max_doc);

}  // namespace trovex
