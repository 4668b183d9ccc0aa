// SSTableDictionary<V>: the read-only handle on one sorted-string table whose values are of kind
// V (value_reader.h): opening it, the term ordinal of a key or of the key after it, and streams
// of the keys of a range with their values and table-wide ordinals. Opening reads the footer and
// the index only; every lookup reads one block. A dictionary is immutable and may be shared by
// threads; the readers and streamers it hands out belong to one caller.
//
// Errors are the engine's IoError: the footer's and the index's (InvalidData "SSTable
// corruption", "mid > len", "assertion failed: end <= orig_range.end", Other "Unsupported sstable
// version, expected one of [2, 3], found {}") at open, the blocks' (block_reader.h) afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "trovex-common/bounds_range.h"
#include "trovex-common/file_slice.h"
#include "trovex-common/result.h"
#include "trovex-fst/automaton.h"
#include "trovex-fst/fst_stream.h"
#include "trovex-sstable/entry_reader.h"
#include "trovex-sstable/sstable_index.h"
#include "trovex-sstable/value_reader.h"

namespace trovex::sstable {

using KeyBound = Bound<std::vector<uint8_t>>;

// The answer of ordinal_or_next: the key's own ordinal, or that of the first greater key (one
// past the last key, or UINT64_MAX when no block can hold the key).
struct OrdinalHit {
  enum class Kind : uint8_t { Exact, Next };
  Kind kind = Kind::Next;
  uint64_t ordinal = 0;

  static OrdinalHit exact(uint64_t o) { return {Kind::Exact, o}; }
  static OrdinalHit next(uint64_t o) { return {Kind::Next, o}; }
  friend bool operator==(const OrdinalHit&, const OrdinalHit&) = default;
};

// What every value kind shares: the index, the data area and the stored key count.
struct SSTableParts {
  SSTableIndex index;
  FileSlice data;
  uint64_t term_count = 0;

  static Result<SSTableParts> open(const FileSlice& file);
  // Bytes [start, end) of the data area; a range outside it is damage (InvalidData).
  Result<OwnedBytes> read_data(uint64_t start, uint64_t end) const;
  Result<OwnedBytes> range_bytes(const KeyBound& lower, const KeyBound& upper) const;
};

template <typename V, typename A = fst::MatchAll>
class SSTableStreamer;

template <typename V>
class SSTableDictionary {
 public:
  using Value = typename V::Value;

  static Result<SSTableDictionary> open(const FileSlice& file) {
    TROVEX_ASSIGN_OR_RETURN(SSTableParts parts, SSTableParts::open(file));
    return SSTableDictionary(std::move(parts));
  }
  static Result<SSTableDictionary> open_bytes(OwnedBytes file) { return open(FileSlice(std::move(file))); }

  const SSTableIndex& index() const { return parts_.index; }
  // As stored in the footer; never checked against the blocks.
  uint64_t term_count() const { return parts_.term_count; }

  Result<OrdinalHit> ordinal_or_next(std::span<const uint8_t> key) const;

  // The entries of the blocks that can hold keys within the bounds, read in one piece.
  Result<EntryReader<V>> range_bytes(const KeyBound& lower, const KeyBound& upper) const {
    TROVEX_ASSIGN_OR_RETURN(OwnedBytes bytes, parts_.range_bytes(lower, upper));
    return EntryReader<V>(std::move(bytes));
  }

  template <typename A = fst::MatchAll>
  Result<SSTableStreamer<V, A>> range_stream(KeyBound lower, KeyBound upper, const A& automaton = A()) const;

 private:
  explicit SSTableDictionary(SSTableParts parts) : parts_(std::move(parts)) {}

  SSTableParts parts_;
};

// The keys of a range in order, each with its value and table-wide term ordinal, that the
// automaton accepts. A fresh streamer stands before the first key; advance() answers false at
// the end of the range and for ever after. A block that fails to read ends the stream with its
// error kept in error(), so callers tell a damaged table from the end of a range.
template <typename V, typename A>
class SSTableStreamer {
 public:
  using Value = typename V::Value;

  SSTableStreamer(EntryReader<V> entries, KeyBound lower, KeyBound upper, std::optional<uint64_t> ordinal_before,
                  const A& automaton)
      : entries_(std::move(entries)),
        lower_(std::move(lower)),
        upper_(std::move(upper)),
        ordinal_(ordinal_before),
        automaton_(automaton) {
    states_.push_back(automaton_.start());
  }

  bool advance();

  // REQUIRES: the last advance() answered true.
  std::span<const uint8_t> key() const { return key_; }
  const Value& value() const { return entries_.value(); }
  uint64_t term_ordinal() const { return *ordinal_; }
  // The block error that ended the stream, if one did.
  const std::optional<EngineError>& error() const { return error_; }

 private:
  EntryReader<V> entries_;
  KeyBound lower_;
  KeyBound upper_;
  std::optional<uint64_t> ordinal_;
  A automaton_;
  std::vector<typename A::State> states_;
  std::vector<uint8_t> key_;
  std::optional<EngineError> error_;
  bool done_ = false;
};

template <typename V>
Result<OrdinalHit> SSTableDictionary<V>::ordinal_or_next(std::span<const uint8_t> key) const {
  TROVEX_ASSIGN_OR_RETURN(const std::optional<BlockLocation> location, parts_.index.location_for_key(key));
  if (!location) return OrdinalHit::next(UINT64_MAX);
  TROVEX_ASSIGN_OR_RETURN(OwnedBytes block, parts_.read_data(location->start, location->end));
  EntryReader<V> entries(std::move(block));
  const uint64_t base = location->first_term_ordinal;
  uint64_t i = 0;
  uint64_t matched = 0;  // leading bytes of `key` equal to the current key
  for (;;) {
    TROVEX_ASSIGN_OR_RETURN(const bool more, entries.advance());
    if (!more) return OrdinalHit::next(base + i);
    const uint64_t keep = entries.keep();
    if (keep > matched) {
      ++i;
      continue;
    }
    if (keep < matched) return OrdinalHit::next(base + i);
    const std::span<const uint8_t> suffix = entries.suffix();
    const uint64_t common = std::min<uint64_t>(suffix.size(), key.size() - matched);
    bool below = false;
    bool above = false;
    for (uint64_t k = 0; k < common; ++k) {
      const uint8_t ours = suffix[k];
      const uint8_t wanted = key[matched];
      if (ours == wanted) {
        ++matched;
        continue;
      }
      (ours < wanted ? below : above) = true;
      break;
    }
    if (above) return OrdinalHit::next(base + i);
    if (!below && matched == key.size()) {
      return keep + suffix.size() == key.size() ? OrdinalHit::exact(base + i) : OrdinalHit::next(base + i);
    }
    ++i;
  }
}

template <typename V>
template <typename A>
Result<SSTableStreamer<V, A>> SSTableDictionary<V>::range_stream(KeyBound lower, KeyBound upper,
                                                                 const A& automaton) const {
  TROVEX_ASSIGN_OR_RETURN(EntryReader<V> entries, range_bytes(lower, upper));
  std::optional<uint64_t> ordinal_before;
  if (lower.kind != KeyBound::Kind::Unbounded) {
    TROVEX_ASSIGN_OR_RETURN(const std::optional<BlockLocation> location, parts_.index.location_for_key(lower.value));
    if (location && location->first_term_ordinal > 0) ordinal_before = location->first_term_ordinal - 1;
  }
  return SSTableStreamer<V, A>(std::move(entries), std::move(lower), std::move(upper), ordinal_before, automaton);
}

template <typename V, typename A>
bool SSTableStreamer<V, A>::advance() {
  using Kind = KeyBound::Kind;
  while (!done_) {
    Result<bool> more = entries_.advance();
    if (!more.ok()) error_ = std::move(more).error();
    if (!more.ok() || !*more) break;
    ordinal_ = ordinal_ ? *ordinal_ + 1 : 0;
    const uint64_t keep = entries_.keep();
    states_.resize(static_cast<size_t>(keep) + 1);
    key_.resize(static_cast<size_t>(keep));
    for (const uint8_t b : entries_.suffix()) {
      states_.push_back(automaton_.accept(states_.back(), b));
      key_.push_back(b);
    }
    if (lower_.kind != Kind::Unbounded) {
      const int c = fst::compare_keys(key_, lower_.value);
      if (lower_.kind == Kind::Included ? c < 0 : c <= 0) continue;
      lower_ = KeyBound::unbounded();
    }
    if (upper_.kind != Kind::Unbounded) {
      const int c = fst::compare_keys(key_, upper_.value);
      if (upper_.kind == Kind::Included ? c > 0 : c >= 0) break;
    }
    if (automaton_.is_match(states_.back())) return true;
  }
  done_ = true;
  return false;
}

}  // namespace trovex::sstable
