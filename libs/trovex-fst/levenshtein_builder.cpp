#include "trovex-fst/levenshtein_builder.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "trovex-common/fatal.h"
#include "trovex-common/utf8.h"

namespace trovex::fst {
namespace {

// The DFA is made in two stages. First a DFA over characters, by subset construction over the
// usual position/edit-count NFA; each subset is kept reduced to the states no other state of it
// subsumes, which keeps every subset inside a window of a few positions and so the number of
// subsets linear in the text length. Then each character transition is spelled out as UTF-8
// bytes, with the mid-character states shared wherever their tables agree.

struct NfaState {
  uint32_t offset = 0;       // characters of the query text consumed
  uint8_t edits = 0;         // edits spent
  bool transposing = false;  // read w[offset + 1] as the first half of a swap; w[offset] must follow
  friend auto operator<=>(const NfaState&, const NfaState&) = default;
};

using CharState = std::vector<NfaState>;  // sorted, reduced; empty is the dead state

// Never a scalar value, so never equal to a character of the text: stands for "any other".
constexpr char32_t kOtherChar = 0xFFFFFFFF;

uint32_t abs_diff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

class CharDfa {
 public:
  CharDfa(std::u32string text, uint8_t max_distance, bool transposition, bool prefix)
      : w_(std::move(text)), n_(static_cast<uint32_t>(w_.size())), max_(max_distance),
        transposition_(transposition), prefix_(prefix) {}

  struct Row {
    std::vector<std::pair<char32_t, uint32_t>> explicit_targets;  // sorted by character
    uint32_t other_target = 0;
  };

  void build() {
    intern({});  // 0: dead
    start_ = intern(reduce({NfaState{}}));
    for (uint32_t id = 1; id < states_.size(); ++id) {
      const CharState expanded = expand(states_[id]);
      std::vector<char32_t> chars;
      for (const NfaState& s : expanded) {
        if (s.offset < n_) chars.push_back(w_[s.offset]);
        if (!s.transposing && s.offset + 1 < n_) chars.push_back(w_[s.offset + 1]);
      }
      std::sort(chars.begin(), chars.end());
      chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
      Row row;
      row.other_target = intern(step(expanded, kOtherChar));
      for (char32_t c : chars) {
        const uint32_t target = intern(step(expanded, c));
        // A character that behaves like any other needs no bytes of its own.
        if (target != row.other_target) row.explicit_targets.emplace_back(c, target);
      }
      rows_.resize(states_.size());
      rows_[id] = std::move(row);
    }
    rows_.resize(states_.size());
  }

  uint32_t start() const { return start_; }
  size_t size() const { return states_.size(); }
  const Row& row(uint32_t id) const { return rows_[id]; }

  Distance distance(uint32_t id) const {
    const CharState& state = states_[id];
    if (state.empty()) return {Distance::Kind::AtLeast, static_cast<uint8_t>(max_ + 1)};
    uint32_t best_accept = max_ + 1;
    uint32_t least = max_ + 1;
    for (const NfaState& s : state) {
      least = std::min<uint32_t>(least, s.edits);
      if (!s.transposing && s.edits + (n_ - s.offset) <= max_) {
        best_accept = std::min<uint32_t>(best_accept, s.edits + (n_ - s.offset));
      }
    }
    if (best_accept <= max_) return {Distance::Kind::Exact, static_cast<uint8_t>(best_accept)};
    return {Distance::Kind::AtLeast, static_cast<uint8_t>(least)};
  }

 private:
  uint32_t intern(CharState state) {
    auto [it, inserted] = ids_.try_emplace(state, static_cast<uint32_t>(states_.size()));
    if (inserted) states_.push_back(std::move(state));
    return it->second;
  }

  // Adds the deletions of query characters (free moves at one edit each) that reduction drops.
  CharState expand(const CharState& state) const {
    CharState out;
    for (const NfaState& s : state) {
      out.push_back(s);
      if (s.transposing) continue;
      for (uint32_t i = s.offset, e = s.edits; i < n_ && e < max_;) out.push_back({++i, static_cast<uint8_t>(++e), false});
    }
    return out;
  }

  CharState step(const CharState& expanded, char32_t c) const {
    CharState next;
    for (const NfaState& s : expanded) {
      const uint32_t i = s.offset;
      const uint8_t e = s.edits;
      if (s.transposing) {
        if (w_[i] == c) next.push_back({i + 2, e, false});
        continue;
      }
      if (i < n_ && w_[i] == c) next.push_back({i + 1, e, false});
      if (prefix_ && i == n_) next.push_back({i, e, false});  // past a matched prefix, anything goes
      if (e < max_) {
        next.push_back({i, static_cast<uint8_t>(e + 1), false});                  // inserted character
        if (i < n_) next.push_back({i + 1, static_cast<uint8_t>(e + 1), false});  // substituted
        if (transposition_ && i + 1 < n_ && w_[i + 1] == c && w_[i] != c) {
          next.push_back({i, static_cast<uint8_t>(e + 1), true});
        }
      }
    }
    return reduce(std::move(next));
  }

  // a can do everything b can, at no higher cost.
  static bool subsumes(const NfaState& a, const NfaState& b) {
    if (a.transposing) return false;
    if (!b.transposing) return b.edits >= a.edits + abs_diff(a.offset, b.offset);
    // b only goes on to (b.offset + 2, b.edits) on w[b.offset]; a reaches as far for one edit more.
    return b.edits >= a.edits + 1 + abs_diff(a.offset, b.offset + 1);
  }

  static CharState reduce(CharState states) {
    std::sort(states.begin(), states.end());
    states.erase(std::unique(states.begin(), states.end()), states.end());
    CharState kept;
    for (size_t i = 0; i < states.size(); ++i) {
      bool dominated = false;
      for (size_t j = 0; j < states.size() && !dominated; ++j) {
        dominated = j != i && subsumes(states[j], states[i]);
      }
      if (!dominated) kept.push_back(states[i]);
    }
    return kept;
  }

  std::u32string w_;
  uint32_t n_;
  uint8_t max_;
  bool transposition_;
  bool prefix_;
  uint32_t start_ = 0;
  std::vector<CharState> states_;
  std::map<CharState, uint32_t> ids_;
  std::vector<Row> rows_;
};

// Spells the character DFA out in bytes. Byte state k < chars.size() is character state k;
// mid-character states follow. Only well-formed UTF-8 leads anywhere.
class ByteExpander {
 public:
  explicit ByteExpander(const CharDfa& chars) : chars_(chars) {
    const size_t count = chars.size();
    table_.assign(count * 256, 0);
    distances_.resize(count);
    for (uint32_t id = 0; id < count; ++id) distances_[id] = chars.distance(id);
  }

  LevenshteinDfa finish() && {
    for (uint32_t id = 1; id < chars_.size(); ++id) {
      row_ = &chars_.row(id);
      std::vector<uint32_t> entries(256, 0);
      for (uint32_t b = 0; b < 0x80; ++b) entries[b] = target(b);
      for (uint32_t b = 0xC2; b <= 0xDF; ++b) entries[b] = block(1, 1, (b & 0x1F) << 6);
      for (uint32_t b = 0xE0; b <= 0xEF; ++b) entries[b] = block(2, 2, (b & 0x0F) << 12);
      for (uint32_t b = 0xF0; b <= 0xF4; ++b) entries[b] = block(3, 3, (b & 0x07) << 18);
      // Written after the blocks, which grow table_.
      std::copy(entries.begin(), entries.end(), table_.begin() + size_t{id} * 256);
    }
    return LevenshteinDfa(std::move(table_), std::move(distances_), chars_.start());
  }

 private:
  uint32_t target(char32_t cp) const {
    const auto& ex = row_->explicit_targets;
    auto it = std::lower_bound(ex.begin(), ex.end(), cp, [](const auto& p, char32_t c) { return p.first < c; });
    return it != ex.end() && it->first == cp ? it->second : row_->other_target;
  }

  bool has_explicit_in(char32_t lo, char32_t hi) const {
    const auto& ex = row_->explicit_targets;
    auto it = std::lower_bound(ex.begin(), ex.end(), lo, [](const auto& p, char32_t c) { return p.first < c; });
    return it != ex.end() && it->first <= hi;
  }

  // The scalar values that a lead byte with `levels` continuation bytes may encode.
  static bool encodable(int levels, char32_t cp) {
    static constexpr char32_t kLowest[] = {0, 0x80, 0x800, 0x10000};
    static constexpr char32_t kHighest[] = {0, 0x7FF, 0xFFFF, 0x10FFFF};
    if (cp < kLowest[levels] || cp > kHighest[levels]) return false;
    return !(cp >= 0xD800 && cp <= 0xDFFF);
  }

  struct PlainBlock {
    int length;
    int levels;
    char32_t base;
    uint32_t other_target;
    friend auto operator<=>(const PlainBlock&, const PlainBlock&) = default;
  };

  static bool none_encodable(int length, char32_t first, char32_t last) {
    static constexpr char32_t kLowest[] = {0, 0x80, 0x800, 0x10000};
    static constexpr char32_t kHighest[] = {0, 0x7FF, 0xFFFF, 0x10FFFF};
    if (last < kLowest[length] || first > kHighest[length]) return true;
    return first >= 0xD800 && last <= 0xDFFF;
  }

  // The state after a lead byte (or continuation) that leaves `levels` of the sequence's `length`
  // continuation bytes to read, for the code points base .. base + 64^levels - 1.
  uint32_t block(int length, int levels, char32_t base) {
    const char32_t span = char32_t{1} << (6 * levels);
    const char32_t last = base + span - 1;
    // Surrogates, overlong forms and values past U+10FFFF come in aligned blocks, so checking the
    // ends tells whether the whole block is encodable.
    const bool all_encodable =
        encodable(length, base) && encodable(length, last) && !(base <= 0xDFFF && last >= 0xD800);
    if (!all_encodable && none_encodable(length, base, last)) return 0;
    const bool plain = !has_explicit_in(base, last);
    if (all_encodable && plain) return uniform(levels, row_->other_target);
    // A partly encodable block with no character of its own (after E0, ED, F0, F4) depends only
    // on where it is and on the default target, so states share it.
    const PlainBlock key{length, levels, base, row_->other_target};
    if (plain) {
      if (auto it = plain_blocks_.find(key); it != plain_blocks_.end()) return it->second;
    }
    std::vector<uint32_t> entries(256, 0);
    const char32_t child_span = span >> 6;
    for (uint32_t b = 0x80; b <= 0xBF; ++b) {
      const char32_t child = base + (b - 0x80) * child_span;
      if (levels == 1) {
        entries[b] = encodable(length, child) ? target(child) : 0;
      } else {
        entries[b] = block(length, levels - 1, child);
      }
    }
    const uint32_t id = intern(std::move(entries));
    if (plain) plain_blocks_.emplace(key, id);
    return id;
  }

  // Any `levels` continuation bytes, then `to`.
  uint32_t uniform(int levels, uint32_t to) {
    if (to == 0) return 0;
    const auto key = std::make_pair(levels, to);
    if (auto it = uniform_.find(key); it != uniform_.end()) return it->second;
    const uint32_t next = levels == 1 ? to : uniform(levels - 1, to);
    std::vector<uint32_t> entries(256, 0);
    std::fill(entries.begin() + 0x80, entries.begin() + 0xC0, next);
    const uint32_t id = intern(std::move(entries));
    uniform_.emplace(key, id);
    return id;
  }

  struct TableHash {
    size_t operator()(const std::vector<uint32_t>& entries) const {
      uint64_t h = 0xcbf29ce484222325ULL;
      for (uint32_t t : entries) h = (h ^ t) * 0x100000001b3ULL;
      return static_cast<size_t>(h);
    }
  };

  uint32_t intern(std::vector<uint32_t> entries) {
    if (std::all_of(entries.begin(), entries.end(), [](uint32_t t) { return t == 0; })) return 0;
    auto it = interned_.find(entries);
    if (it != interned_.end()) return it->second;
    const uint32_t id = static_cast<uint32_t>(distances_.size());
    uint8_t least = 255;
    for (uint32_t t : entries) {
      if (t != 0) least = std::min(least, distances_[t].value);
    }
    // A state inside a character never accepts.
    distances_.push_back({Distance::Kind::AtLeast, least});
    table_.insert(table_.end(), entries.begin(), entries.end());
    interned_.emplace(std::move(entries), id);
    return id;
  }

  const CharDfa& chars_;
  const CharDfa::Row* row_ = nullptr;
  std::vector<uint32_t> table_;
  std::vector<Distance> distances_;
  std::unordered_map<std::vector<uint32_t>, uint32_t, TableHash> interned_;
  std::map<std::pair<int, uint32_t>, uint32_t> uniform_;
  std::map<PlainBlock, uint32_t> plain_blocks_;
};

}  // namespace

LevenshteinAutomatonBuilder::LevenshteinAutomatonBuilder(uint8_t max_distance, bool transposition_cost_one)
    : max_distance_(max_distance), transposition_cost_one_(transposition_cost_one) {
  if (max_distance > kMaxLevenshteinDistance) {
    fatal("assertion failed: Levenshtein distance " + std::to_string(max_distance) + " is above " +
          std::to_string(kMaxLevenshteinDistance));
  }
}

LevenshteinDfa LevenshteinAutomatonBuilder::build_dfa(std::string_view text) const { return build(text, false); }

LevenshteinDfa LevenshteinAutomatonBuilder::build_prefix_dfa(std::string_view text) const {
  return build(text, true);
}

LevenshteinDfa LevenshteinAutomatonBuilder::build(std::string_view text, bool prefix) const {
  std::u32string chars;
  for (size_t i = 0; i < text.size();) {
    const DecodedChar c = decode_utf8_at(text, i);
    chars.push_back(c.code_point);
    i += c.length;
  }
  CharDfa dfa(std::move(chars), max_distance_, transposition_cost_one_, prefix);
  dfa.build();
  return ByteExpander(dfa).finish();
}

LevenshteinAutomatonBuilder levenshtein_builder_new(uint8_t max_distance, bool transposition_cost_one) {
  return LevenshteinAutomatonBuilder(max_distance, transposition_cost_one);
}

}  // namespace trovex::fst
