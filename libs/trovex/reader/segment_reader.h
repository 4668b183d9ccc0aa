// SegmentReader: one segment of an opened index with every component file opened and checked
// once: term dictionaries, postings and positions by field, field norms, fast fields, the store
// file and the alive set. A cheap shared handle; everything is immutable except the per-field
// postings reader cache, which only grows under its own read/write lock, so any number of threads
// may use one reader at once.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "trovex-common/file_slice.h"
#include "trovex-common/result.h"
#include "trovex/core/weight.h"
#include "trovex/directory/composite_file.h"
#include "trovex/fastfield/segment_fast_fields.h"
#include "trovex/fieldnorm/alive_bitset.h"
#include "trovex/fieldnorm/fieldnorm_lookup.h"
#include "trovex/index/index.h"
#include "trovex/postings/dense_term_cache.h"
#include "trovex/postings/segment_postings.h"
#include "trovex/schema/schema.h"
#include "trovex/termdict/term_dictionary.h"

namespace trovex {

inline constexpr const char* kSegmentReaderLogTarget = "trovex::index::segment_reader";

// One field of one segment: its term dictionary and what its terms' postings open from
// (postings and positions slices, record level, token total).
struct FieldPostingsReader {
  TermDictionary termdict = term_dictionary_empty();
  FieldPostingsData data;
  // The field's norms as fieldnorm_lookup_for_field answers them, read once when the segment
  // reader builds this reader (norms_read): none when the segment keeps none for the field, or
  // the error they answered.
  bool norms_read = false;
  std::optional<FieldnormLookup> norms;
  std::optional<EngineError> norms_error;

  uint64_t total_tokens() const { return data.total_num_tokens; }
  RecordLevel record_level() const { return data.record_level; }
  // A term's postings, at the lower of `requested` and the field's level; empty when absent.
  Result<SegmentPostings> postings_for_term(std::span<const uint8_t> value_bytes, RecordLevel requested) const;
};

// Reads nothing: a field without postings in the segment.
FieldPostingsReader field_postings_reader_empty(RecordLevel level, DocId max_doc);
// The field's `.idx` section split after its u64 token total. IoError UnexpectedEof
// "failed to fill whole buffer" when the section holds fewer than 8 bytes.
Result<FieldPostingsReader> field_postings_reader_open(TermDictionary termdict, const FileSlice& idx_section,
                                                       const FileSlice& pos_section, RecordLevel level,
                                                       DocId max_doc);
// The record level the field's postings were written at; none when it is not indexed.
std::optional<RecordLevel> field_record_level(const FieldType& field_type);
// The deletion file body as an alive set over `max_doc` documents. DataCorruption with `path`
// when the words are damaged or the stored max_value is not max_doc.
Result<AliveBitSet> alive_bitset_open(OwnedBytes body, DocId max_doc, const std::filesystem::path& path);
std::optional<AliveBitSet> combine_alive_bitsets(std::optional<AliveBitSet> own, std::optional<AliveBitSet> extra);

class SegmentReader {
 public:
  // Opens the files in order: .term, .store, .idx, .pos (optional), .fast, .fieldnorm, then the
  // deletions when the meta records some. The first failure is answered: OpenReadError for a file
  // that cannot be opened, IoError for a damaged composite table, fast-field or field-norm file or
  // an unreadable deletion file, DataCorruption for a deletion file of the wrong size.
  // `extra_alive` must cover the same documents as the segment.
  static Result<SegmentReader> open(const Segment& segment, std::optional<AliveBitSet> extra_alive = std::nullopt);

  const SegmentId& segment_id() const { return inner_->segment_id; }
  std::optional<uint64_t> delete_opstamp() const { return inner_->delete_opstamp; }
  uint32_t max_doc() const { return inner_->max_doc; }
  uint32_t num_docs() const { return inner_->num_docs; }
  uint32_t num_deleted_docs() const { return inner_->max_doc - inner_->num_docs; }
  // None when the segment has no deletions.
  const std::optional<AliveBitSet>& alive_bitset() const { return inner_->alive_bitset; }
  const FileSlice& store_file() const { return inner_->store_file; }
  const SegmentFastFields& fast_fields() const { return inner_->fast_fields; }
  const CompositeFile& fieldnorm_readers() const { return *inner_->fieldnorm_readers; }
  const Schema& schema() const { return inner_->schema; }

  // The field's postings reader, cached once built. Not indexed or without postings in the
  // segment: an empty reader (not cached). DataCorruption when the field has postings but no
  // term dictionary or positions section; IoError for a damaged dictionary or `.idx` section.
  // REQUIRES: field < schema().num_fields().
  Result<std::shared_ptr<const FieldPostingsReader>> field_postings(Field field) const;
  // The segment's bit sets of dense filter terms, built by the queries that use them.
  DenseTermCache& dense_terms() const { return *inner_->dense_terms; }

 private:
  struct Inner {
    SegmentId segment_id;
    std::optional<uint64_t> delete_opstamp;
    uint32_t max_doc = 0;
    uint32_t num_docs = 0;
    CompositeFile termdict_composite;
    CompositeFile postings_composite;
    CompositeFile positions_composite;
    SegmentFastFields fast_fields;
    std::shared_ptr<const CompositeFile> fieldnorm_readers;
    FileSlice store_file;
    std::optional<AliveBitSet> alive_bitset;
    Schema schema;
    struct FieldReaderCache {
      std::shared_mutex lock;
      std::map<uint32_t, std::shared_ptr<const FieldPostingsReader>> readers;  // guarded by lock
    };
    std::unique_ptr<FieldReaderCache> field_reader_cache;
    std::unique_ptr<DenseTermCache> dense_terms;
  };
  explicit SegmentReader(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<const Inner> inner_;
};

inline Result<SegmentReader> segment_reader_open(const Segment& segment,
                                                 std::optional<AliveBitSet> extra_alive = std::nullopt) {
  return SegmentReader::open(segment, std::move(extra_alive));
}
inline Result<std::shared_ptr<const FieldPostingsReader>> segment_reader_field_postings(const SegmentReader& reader,
                                                                                        Field field) {
  return reader.field_postings(field);
}
// The segment's file of that kind with its footer checked and removed; OpenReadError otherwise.
Result<FileSlice> segment_open_read(const Segment& segment, SegmentFileKind kind);

// Calls back (d, 1.0) for every document of the segment, deleted ones included.
Status all_docs_weight_for_each(const SegmentReader& reader, const ScoredDocCallback& callback);

}  // namespace trovex
