/*
 * Opens a field's term section from its end inwards: the kind word, the footer with store length
 * and version, the store, and whatever is left in front as the FST. A lookup walks the key through
 * the FST to an ordinal and reads that ordinal's entry from the store; the batched form runs the
 * same two steps in stages across several dictionaries. The halves share nothing but the ordinal,
 * so the builder must number keys and append store entries in step. Builder output has no kind
 * word: it goes to open_fst_term_dictionary directly, or to open once a kind is appended.
 */
#include "trovex/termdict/term_dictionary.h"

#include <string>

#include "trovex-common/fatal.h"
#include "trovex/termdict/term_dictionary_format.h"

namespace trovex {
namespace {

// Every kind but Fst comes out as "SSTable", so a caller has to rule out unknown numbers first, as
// open does.
const char* dictionary_kind_name(uint32_t kind) { return kind == kDictionaryKindFst ? "Fst" : "SSTable"; }

}  // namespace

Result<TermDictionary> TermDictionary::open(const FileSlice& section) {
  if (section.len() < kDictionaryKindBytes) return EngineError::data_corruption(kSplitRefusedText);
  auto [rest, kind_slice] = section.split_last(kDictionaryKindBytes);
  TROVEX_ASSIGN_OR_RETURN(OwnedBytes kind_bytes, kind_slice.read_all());
  TROVEX_ASSIGN_OR_RETURN(const uint32_t kind, ByteReader(kind_bytes).read_u32_le());
  if (kind == kDictionaryKindFst) return open_fst_term_dictionary(rest);
  if (kind == kDictionaryKindSSTable) {
    return EngineError::io(IoErrorKind::Other, std::string("Unsupported dictionary type, compiled trovex with ") +
                                                   dictionary_kind_name(kDictionaryKindFst) + ", but got " +
                                                   dictionary_kind_name(kind));
  }
  return EngineError::io(IoErrorKind::Other, "Unsupported dictionary type, found " + std::to_string(kind));
}

Result<TermDictionary> open_fst_term_dictionary(const FileSlice& slice) {
  if (slice.len() < kFstDictionaryFooterBytes) return EngineError::data_corruption(kSplitRefusedText);
  auto [main, footer_slice] = slice.split_last(kFstDictionaryFooterBytes);
  TROVEX_ASSIGN_OR_RETURN(OwnedBytes footer, footer_slice.read_all());
  ByteReader footer_reader(footer);
  TROVEX_ASSIGN_OR_RETURN(const uint64_t store_bytes, footer_reader.read_u64_le());
  TROVEX_ASSIGN_OR_RETURN(const uint32_t version, footer_reader.read_u32_le());
  if (version != kFstDictionaryVersion) {
    return EngineError::io(IoErrorKind::Other, "Unsupported fst version, expected " +
                                                   std::to_string(kFstDictionaryVersion) + ", found " +
                                                   std::to_string(version));
  }
  // The length is input, so it is compared before the split. In the 63-byte empty dictionary, 51
  // bytes precede the footer; a length of 16 leaves 35 for the FST. A length of exactly 51 would
  // pass here and leave the FST no bytes, for Fst::open to judge.
  if (store_bytes > main.len()) return EngineError::data_corruption(kSplitRefusedText);
  auto [fst_slice, store_slice] = main.split_last(store_bytes);
  TROVEX_ASSIGN_OR_RETURN(OwnedBytes fst_bytes, fst_slice.read_all());
  fst::FstResult<fst::Fst> fst = fst::Fst::open(std::move(fst_bytes));
  if (!fst.ok()) {
    return EngineError::io(IoErrorKind::InvalidData, "Fst data is corrupted: Fst(" + fst.error().display() + ")");
  }
  TROVEX_ASSIGN_OR_RETURN(TermInfoStore store, TermInfoStore::open(store_slice));
  return TermDictionary(std::move(fst).value(), std::move(store));
}

Result<std::optional<uint64_t>> TermDictionary::term_ord(std::span<const uint8_t> key) const { return fst_.get(key); }

Result<TermInfo> TermDictionary::term_info_from_ord(uint64_t term_ord) const { return store_.get(term_ord); }

Result<std::optional<TermInfo>> TermDictionary::get(std::span<const uint8_t> key) const {
  TROVEX_ASSIGN_OR_RETURN(std::optional<uint64_t> ord, fst_.get(key));
  // An absent key is a normal answer and ends here without touching the store; damage in either
  // half comes back as an error.
  if (!ord) return std::optional<TermInfo>();
  TROVEX_ASSIGN_OR_RETURN(TermInfo info, store_.get(*ord));
  return std::optional<TermInfo>(info);
}

// Works in stages: walk all FSTs, prefetch store entries in two rounds, then read them. `failed`
// is the index of the first dictionary whose FST walk fails, or n. With failed = 1, dictionary 0
// is still read in full, and its store error wins over the walk's. After an error, `infos` from
// the failing index on keep the caller's values.
Status TermDictionary::get_in_each(std::span<const TermDictionary* const> dictionaries,
                                   std::span<const uint8_t> key, std::span<std::optional<TermInfo>> infos) {
  const size_t n = dictionaries.size();
  if (infos.size() != n) fatal("TermDictionary::get_in_each: one TermInfo per dictionary");
  std::vector<const fst::Fst*> fsts(n);
  for (size_t i = 0; i < n; ++i) fsts[i] = &dictionaries[i]->fst_;
  std::vector<std::optional<uint64_t>> ords(n);
  size_t failed = n;
  Status walked = fst::Fst::get_in_each(fsts, key, ords, failed);
  // Dictionaries before a damaged FST read their entries first, as one by one they would.
  for (size_t i = 0; i < failed; ++i) {
    if (ords[i]) dictionaries[i]->store_.prefetch(*ords[i], false);
  }
  // A loop of its own, so that each dictionary's first prefetch is issued before any second one;
  // merging the two would handle dictionaries one at a time and lose the overlap.
  for (size_t i = 0; i < failed; ++i) {
    if (ords[i]) dictionaries[i]->store_.prefetch(*ords[i], true);
  }
  for (size_t i = 0; i < failed; ++i) {
    if (!ords[i]) {
      // The caller's slot may hold an earlier answer, which would pass for a hit if it were left.
      infos[i].reset();
      continue;
    }
    TROVEX_ASSIGN_OR_RETURN(TermInfo info, dictionaries[i]->store_.get(*ords[i]));
    infos[i] = info;
  }
  return walked;
}

TermDictionaryBuilder::TermDictionaryBuilder() : fst_builder_(0) {}

// The FST goes first because it judges the key order. A refused key returns before the store or
// the count changes, so ordinals stay dense: after "apple", a second "apple" is refused and the
// next accepted key still gets 1.
fst::FstStatus TermDictionaryBuilder::insert(std::span<const uint8_t> key, const TermInfo& info) {
  fst::FstStatus status = fst_builder_.insert(key, num_terms_);
  if (!status.ok()) return status;
  store_writer_.write_term_info(info);
  ++num_terms_;
  return {};
}

std::vector<uint8_t> TermDictionaryBuilder::finish() && {
  fst::FstResult<std::vector<uint8_t>> fst_bytes = std::move(fst_builder_).finish();
  // The builder writes into memory, which cannot fail.
  if (!fst_bytes.ok()) fatal(fst_bytes.error().display());
  std::vector<uint8_t> out = std::move(fst_bytes).value();
  const uint64_t store_bytes = store_writer_.serialize(out);
  // Low byte first whatever the host's byte order: a store of 16 bytes is recorded as 16 and seven
  // zeros.
  for (unsigned i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(store_bytes >> (8 * i)));
  for (unsigned i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(kFstDictionaryVersion >> (8 * i)));
  return out;
}

namespace {

const FileSlice& empty_dictionary_bytes() {
  // A local static is initialized once, on the first call, even when several threads arrive
  // together.
  static const FileSlice bytes(OwnedBytes::from_vector(TermDictionaryBuilder().finish()));
  return bytes;
}

}  // namespace

TermDictionary term_dictionary_empty() {
  Result<TermDictionary> dictionary = open_fst_term_dictionary(empty_dictionary_bytes());
  if (!dictionary.ok()) fatal("the empty term dictionary does not open: " + dictionary.error().display());
  return std::move(dictionary).value();
}

}  // namespace trovex
