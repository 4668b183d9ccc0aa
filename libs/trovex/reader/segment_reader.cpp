/*
 * Opens one segment's files and hands out per-field postings readers. SegmentReader::open opens
 * the files and checks deletions up front, while the work for a single field waits until
 * field_postings is first asked for it; finished readers are then shared through a cache guarded
 * by a reader-writer lock. Deletions end up in one optional bitset, where none means that every
 * document is alive. A field without postings gives an empty reader, whereas a field whose
 * sections contradict one another gives a data corruption error.
 */
#include "trovex/reader/segment_reader.h"

#include <algorithm>
#include <mutex>

#include "trovex-common/byte_reader.h"
#include "trovex-common/debug_text.h"
#include "trovex-common/engine_log.h"
#include "trovex-common/stored_bitset.h"
#include "trovex/core/all_docs_scorer.h"
#include "trovex/fieldnorm/fieldnorm_format.h"

namespace trovex {
namespace {

// Postings and field-norm files are never path-named in their errors; the deletion file is.
Result<CompositeFile> open_composite(const FileSlice& body) {
  auto composite = composite_file_open(body);
  if (!composite.ok()) return EngineError::io(std::move(composite).error());
  return std::move(composite).value();
}

EngineError fill_buffer_error() { return EngineError::io(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"); }

}  // namespace

// A term missing from the dictionary gives empty postings, not an error, so callers need no
// separate check for existence.
Result<SegmentPostings> FieldPostingsReader::postings_for_term(std::span<const uint8_t> value_bytes,
                                                               RecordLevel requested) const {
  TROVEX_ASSIGN_OR_RETURN(std::optional<TermInfo> info, termdict.get(value_bytes));
  if (!info) return SegmentPostings::empty();
  return segment_postings_for_term(data, *info, requested);
}

// Keeps the default dictionary and data and sets only the level and the document count.
// field_postings uses it for fields that have nothing to read in this segment.
FieldPostingsReader field_postings_reader_empty(RecordLevel level, DocId max_doc) {
  FieldPostingsReader reader;
  reader.data.record_level = level;
  reader.data.max_doc = max_doc;
  return reader;
}

// The section starts with the field's token total as eight little-endian bytes, and the rest is
// the postings. A section of exactly eight bytes is valid and has an empty postings part.
Result<FieldPostingsReader> field_postings_reader_open(TermDictionary termdict, const FileSlice& idx_section,
                                                       const FileSlice& pos_section, RecordLevel level,
                                                       DocId max_doc) {
  // Has to come before the split, which needs eight bytes to cut off.
  if (idx_section.len() < 8) return fill_buffer_error();
  auto [total_slice, postings] = idx_section.split(8);
  TROVEX_ASSIGN_OR_RETURN(OwnedBytes total_bytes, total_slice.read_all());
  TROVEX_ASSIGN_OR_RETURN(const uint64_t total_tokens, ByteReader(total_bytes).read_u64_le());
  FieldPostingsReader reader;
  reader.termdict = std::move(termdict);
  reader.data.postings = postings;
  reader.data.positions = pos_section;
  reader.data.record_level = level;
  reader.data.max_doc = max_doc;
  reader.data.total_num_tokens = total_tokens;
  return reader;
}

// No value means the field is not indexed. Text and JSON fields take the level from their indexing
// options; facets and other indexed kinds use Basic.
std::optional<RecordLevel> field_record_level(const FieldType& field_type) {
  switch (field_type.kind()) {
    case FieldTypeKind::Str:
    case FieldTypeKind::JsonObject: {
      const TextFieldIndexing* indexing = field_type.indexing_options();
      if (indexing == nullptr) return std::nullopt;
      return indexing->record;
    }
    case FieldTypeKind::Facet:
      return RecordLevel::Basic;
    default:
      if (!field_type.is_indexed()) return std::nullopt;
      return RecordLevel::Basic;
  }
}

// Checks a deletion file against its segment before trusting its counts: first its own format,
// then its length in documents, then the spare bits at the end. The path goes into each error.
Result<AliveBitSet> alive_bitset_open(OwnedBytes body, DocId max_doc, const std::filesystem::path& path) {
  auto bits = stored_bitset_open_checked(std::move(body));
  if (!bits.ok()) return EngineError::data_corruption(path, bits.error().data_corruption().comment);
  if (bits->max_value() != max_doc) {
    return EngineError::data_corruption(path, "deletion file covers " + std::to_string(bits->max_value()) +
                                                  " documents, the segment has " + std::to_string(max_doc));
  }
  // Bits past the last document would count as alive documents that do not exist, making
  // num_docs larger than max_doc.
  const std::span<const uint8_t> words = bits->data().as_span();
  // Bit i of byte b stands for document 8b + i, so the bytes before max_doc / 8 hold only real
  // documents. With max_doc = 11 the scan starts at byte 1, first_doc is 8 and the mask 0xFF << 3
  // keeps 0xF8, documents 11 to 15. With max_doc = 16 it starts at byte 2.
  for (size_t byte = max_doc / 8; byte < words.size(); ++byte) {
    const uint32_t first_doc = static_cast<uint32_t>(byte * 8);
    // Bytes wholly past the end take the full mask directly, because max_doc - first_doc would go
    // below zero there.
    const uint8_t past_end = first_doc >= max_doc ? 0xFF : static_cast<uint8_t>(0xFF << (max_doc - first_doc));
    if ((words[byte] & past_end) != 0) {
      return EngineError::data_corruption(path, "deletion file marks documents past the segment's end alive");
    }
  }
  return AliveBitSet::open(std::move(bits).value(), max_doc);
}

// With both sets, a document has to be alive in each to stay alive. With neither the result is
// none, which readers take as no deletions.
std::optional<AliveBitSet> combine_alive_bitsets(std::optional<AliveBitSet> own, std::optional<AliveBitSet> extra) {
  if (own && extra) return alive_bitset_intersect(*own, *extra);
  if (own) return own;
  return extra;
}

// Turns the directory's error into an OpenReadError, which is how a listed segment whose file does
// not exist shows up to whoever opens it.
Result<FileSlice> segment_open_read(const Segment& segment, SegmentFileKind kind) {
  auto slice = segment.index().directory().open_read(segment.relative_path(kind));
  if (!slice.ok()) return EngineError::open_read(std::move(slice).error());
  return std::move(slice).value();
}

// The store is only opened as a slice and kept, so a damaged store passes here and fails later,
// when a searcher is created from the reader. Any error returns before a reader exists, so callers
// never see one that is half open.
Result<SegmentReader> SegmentReader::open(const Segment& segment, std::optional<AliveBitSet> extra_alive) {
  const SegmentMeta& meta = segment.meta();
  TROVEX_ASSIGN_OR_RETURN(FileSlice term_file, segment_open_read(segment, SegmentFileKind::Terms));
  TROVEX_ASSIGN_OR_RETURN(CompositeFile termdict_composite, open_composite(term_file));
  TROVEX_ASSIGN_OR_RETURN(FileSlice store_file, segment_open_read(segment, SegmentFileKind::Store));
  TROVEX_ASSIGN_OR_RETURN(FileSlice idx_file, segment_open_read(segment, SegmentFileKind::Postings));
  TROVEX_ASSIGN_OR_RETURN(CompositeFile postings_composite, open_composite(idx_file));

  // A segment without positions still opens; fields that need them fail when asked for.
  CompositeFile positions_composite = CompositeFile::empty();
  if (auto pos_file = segment_open_read(segment, SegmentFileKind::Positions); pos_file.ok()) {
    // A positions file that opens but cannot be parsed does fail the segment.
    TROVEX_ASSIGN_OR_RETURN(positions_composite, open_composite(*pos_file));
  }

  const Schema& schema = segment.index().schema();
  TROVEX_ASSIGN_OR_RETURN(FileSlice fast_file, segment_open_read(segment, SegmentFileKind::FastFields));
  TROVEX_ASSIGN_OR_RETURN(SegmentFastFields fast_fields, SegmentFastFields::open(fast_file, schema));
  TROVEX_ASSIGN_OR_RETURN(FileSlice fieldnorm_file, segment_open_read(segment, SegmentFileKind::FieldNorms));
  TROVEX_ASSIGN_OR_RETURN(CompositeFile fieldnorms, open_composite(fieldnorm_file));

  std::optional<AliveBitSet> own_alive;
  // The deletion file is asked for only when the meta entry records deletes; otherwise own_alive
  // stays empty and only extra_alive can hide documents.
  if (meta.has_deletes()) {
    TROVEX_ASSIGN_OR_RETURN(FileSlice del_file, segment_open_read(segment, SegmentFileKind::Delete));
    TROVEX_ASSIGN_OR_RETURN(OwnedBytes body, del_file.read_all());
    TROVEX_ASSIGN_OR_RETURN(own_alive, alive_bitset_open(std::move(body), meta.max_doc(),
                                                         segment.relative_path(SegmentFileKind::Delete)));
  }

  // num_docs starts out as max_doc, which is right when there is no bitset, and is corrected below
  // once the sets have been combined.
  auto inner = std::make_shared<Inner>(Inner{
      .segment_id = meta.segment_id(),
      .delete_opstamp = meta.delete_opstamp(),
      .max_doc = meta.max_doc(),
      .num_docs = meta.max_doc(),
      .termdict_composite = std::move(termdict_composite),
      .postings_composite = std::move(postings_composite),
      .positions_composite = std::move(positions_composite),
      .fast_fields = std::move(fast_fields),
      .fieldnorm_readers = std::make_shared<const CompositeFile>(std::move(fieldnorms)),
      .store_file = std::move(store_file),
      .alive_bitset = combine_alive_bitsets(std::move(own_alive), std::move(extra_alive)),
      .schema = schema,
      .field_reader_cache = std::make_unique<Inner::FieldReaderCache>(),
      .dense_terms = std::make_unique<DenseTermCache>(),
  });
  // Counted from the combined set, so documents hidden by extra_alive are left out too. A segment
  // of 16 documents with 5 deleted gets 11.
  if (inner->alive_bitset) inner->num_docs = static_cast<uint32_t>(inner->alive_bitset->num_alive_docs());
  return SegmentReader(std::move(inner));
}

namespace {

// The id every document of the section has, when they all have the same (a filter field, one
// value a document); none otherwise.
std::optional<uint8_t> uniform_fieldnorm(const CompositeFile& fieldnorms, Field field) {
  const std::optional<FileSlice> section = fieldnorms.section(field.field_id(), kFieldnormSectionIdx);
  // An empty section is turned away here because front() below needs at least one byte.
  if (!section || section->len() == 0) return std::nullopt;
  auto bytes = section->read_all();
  // A read error only means that the shortcut is not taken; the caller then keeps the lookup it
  // has already opened.
  if (!bytes.ok()) return std::nullopt;
  const std::span<const uint8_t> ids = bytes->as_span();
  // Ids 7, 7, 7 give 7, while 7, 7, 9 give none. The whole section is read once for this, when the
  // reader is built.
  if (std::any_of(ids.begin(), ids.end(), [first = ids.front()](uint8_t id) { return id != first; })) {
    return std::nullopt;
  }
  return ids.front();
}

// The norms as term scorers read them, so that they are not looked up for every scorer. Norms
// that are the same for every document become a constant lookup, which reads no memory.
FieldPostingsReader with_norms(FieldPostingsReader reader, const CompositeFile& fieldnorms, Field field,
                               DocId max_doc) {
  // A failure is stored in the reader instead of being returned, so the field's postings stay
  // usable without norms. The order of the cases matters: the error is tested first, then the
  // absence of norms, and only then is the section scanned for a single value.
  auto norms = fieldnorm_lookup_for_field(fieldnorms, field.field_id(), max_doc);
  reader.norms_read = true;
  if (!norms.ok()) {
    reader.norms_error = std::move(norms).error();
  } else if (!norms->has_value()) {
    reader.norms = std::nullopt;
  } else if (const std::optional<uint8_t> uniform = uniform_fieldnorm(fieldnorms, field)) {
    reader.norms = FieldnormLookup::constant(max_doc, *uniform);
  } else {
    reader.norms = std::move(norms).value();
  }
  return reader;
}

}  // namespace

// Looks in the cache first and otherwise builds the reader from the field's sections. Only a
// reader built from real sections is cached; the empty ones are made anew for each call, and
// errors are not remembered either.
Result<std::shared_ptr<const FieldPostingsReader>> SegmentReader::field_postings(Field field) const {
  {
    // A shared lock lets lookups run side by side. It must be released at the end of this block,
    // since the same thread takes the lock exclusively further down.
    std::shared_lock lock(inner_->field_reader_cache->lock);
    auto found = inner_->field_reader_cache->readers.find(field.field_id());
    if (found != inner_->field_reader_cache->readers.end()) return found->second;
  }
  const FieldEntry& entry = inner_->schema.get_field_entry(field);
  const std::optional<RecordLevel> level = field_record_level(entry.field_type);
  // An unindexed field is answered with an empty reader and a warning, so a query on it finds
  // nothing instead of failing.
  if (!level) {
    engine_log(LogLevel::Warn, kSegmentReaderLogTarget, "Field " + debug_quote(entry.name) + " does not seem indexed.");
    return std::make_shared<const FieldPostingsReader>(with_norms(
        field_postings_reader_empty(RecordLevel::Basic, max_doc()), fieldnorm_readers(), field, max_doc()));
  }
  const std::optional<FileSlice> idx_section = inner_->postings_composite.section(field.field_id(), 0);
  // No postings section means this segment has nothing for the field, which is no fault. This is
  // tested before the other two sections because they are required only once postings exist.
  if (!idx_section) {
    return std::make_shared<const FieldPostingsReader>(
        with_norms(field_postings_reader_empty(*level, max_doc()), fieldnorm_readers(), field, max_doc()));
  }
  const std::optional<FileSlice> term_section = inner_->termdict_composite.section(field.field_id(), 0);
  if (!term_section) {
    return EngineError::data_corruption("Failed to open field " + debug_quote(entry.name) +
                                        "'s term dictionary in the composite file. Has the schema been modified?");
  }
  const std::optional<FileSlice> pos_section = inner_->positions_composite.section(field.field_id(), 0);
  // Checked whatever the record level is: a Basic field with postings has to have a positions
  // section as well.
  if (!pos_section) {
    return EngineError::data_corruption("Failed to open field " + debug_quote(entry.name) +
                                        "'s positions in the composite file. Has the schema been modified?");
  }
  TROVEX_ASSIGN_OR_RETURN(TermDictionary termdict, TermDictionary::open(*term_section));
  TROVEX_ASSIGN_OR_RETURN(FieldPostingsReader built, field_postings_reader_open(std::move(termdict), *idx_section,
                                                                                 *pos_section, *level, max_doc()));
  auto shared =
      std::make_shared<const FieldPostingsReader>(with_norms(std::move(built), fieldnorm_readers(), field, max_doc()));
  // Built outside the lock: a reader another thread inserted meanwhile is replaced.
  std::unique_lock lock(inner_->field_reader_cache->lock);
  // Replacing an entry is harmless to earlier callers, who hold the former reader through their
  // own shared pointers.
  inner_->field_reader_cache->readers[field.field_id()] = shared;
  return shared;
}

// Walks ids from 0 up to max_doc without consulting the alive bitset, so deleted documents are
// reported too.
Status all_docs_weight_for_each(const SegmentReader& reader, const ScoredDocCallback& callback) {
  all_docs_for_each(reader.max_doc(), callback);
  return ok_status();
}

// Counts by running the weight's scorer over the segment. When there is a bitset only alive
// documents count; without one the scorer can count everything it matches.
Result<uint32_t> weight_default_count(const Weight& weight, const SegmentReader& reader) {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<Scorer> scorer, weight.scorer(reader, 1.0f));
  const uint32_t count =
      reader.alive_bitset() ? scorer->count(reader.alive_bitset()->bitset()) : scorer->count_all();
  // The count itself cannot carry an error, so the scorer's status is read after the run, and a
  // failure discards the number.
  TROVEX_RETURN_IF_ERROR(scorer->status());
  return count;
}

}  // namespace trovex
