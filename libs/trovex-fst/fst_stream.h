// FstStream: the keys of an Fst in ascending byte order, each with its output, between a lower and
// an upper Bound and accepted by an automaton (see automaton.h). A fresh stream stands before the
// first key at or after the lower bound; next() yields keys until the upper bound is passed, then
// none for ever. A stream borrows its Fst and automaton, must not outlive them, and belongs to one
// caller. Damaged FST bytes, and paths longer than 65,535 bytes, answer an error (DataCorruption)
// from create() or next(); the stream then ends.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "trovex-common/bounds_range.h"
#include "trovex-common/result.h"
#include "trovex-fst/automaton.h"
#include "trovex-fst/fst.h"

namespace trovex::fst {

using KeyBound = Bound<std::vector<uint8_t>>;

// No key of ours is longer; a longer path is damage, and stopping there bounds a stream's stack.
inline constexpr size_t kMaxStreamKeyBytes = 65535;

inline EngineError fst_key_too_long() {
  return EngineError::data_corruption("Fst key longer than " + std::to_string(kMaxStreamKeyBytes) + " bytes");
}

// The bytes of the path from the root to the node on top of a stream's stack.
class KeyBuffer {
 public:
  KeyBuffer() { bytes_.reserve(kInitialBytes); }
  void push(uint8_t b) { bytes_.push_back(b); }
  void pop() {
    if (!bytes_.empty()) bytes_.pop_back();
  }
  std::span<const uint8_t> view() const { return bytes_; }

 private:
  static constexpr size_t kInitialBytes = 128;
  std::vector<uint8_t> bytes_;
};

// Byte-wise comparison, a proper prefix being smaller: <0, 0, >0.
inline int compare_keys(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

template <typename A>
class FstStream;

// Each bound setter replaces the bound set before. Call order: any setters, then into_stream().
template <typename A>
class FstStreamBuilder {
 public:
  FstStreamBuilder(const Fst& fst, const A& automaton) : fst_(&fst), automaton_(&automaton) {}

  FstStreamBuilder& ge(std::span<const uint8_t> key) { return set(min_, KeyBound::included(copy(key))); }
  FstStreamBuilder& gt(std::span<const uint8_t> key) { return set(min_, KeyBound::excluded(copy(key))); }
  FstStreamBuilder& le(std::span<const uint8_t> key) { return set(max_, KeyBound::included(copy(key))); }
  FstStreamBuilder& lt(std::span<const uint8_t> key) { return set(max_, KeyBound::excluded(copy(key))); }
  FstStreamBuilder& min(KeyBound bound) { return set(min_, std::move(bound)); }
  FstStreamBuilder& max(KeyBound bound) { return set(max_, std::move(bound)); }

  Result<FstStream<A>> into_stream() const { return FstStream<A>::create(*this); }

 private:
  friend class FstStream<A>;
  static std::vector<uint8_t> copy(std::span<const uint8_t> key) { return {key.begin(), key.end()}; }
  FstStreamBuilder& set(KeyBound& slot, KeyBound bound) {
    slot = std::move(bound);
    return *this;
  }

  const Fst* fst_;
  const A* automaton_;
  KeyBound min_ = KeyBound::unbounded();
  KeyBound max_ = KeyBound::unbounded();
};

struct StreamItem {
  std::span<const uint8_t> key;  // valid until the following next()
  uint64_t output = 0;
};

template <typename A>
class FstStream {
 public:
  using State = typename A::State;

  // Positions the stream before the first key at or after the builder's lower bound.
  static Result<FstStream> create(const FstStreamBuilder<A>& builder);

  // The next key and its output, none at the end (and ever after).
  Result<std::optional<StreamItem>> next();

 private:
  struct StreamState {
    Node node;
    uint32_t trans;
    bool done;
    uint64_t out;
    State aut_state;
  };

  FstStream(const Fst& fst, const A& automaton, KeyBound min, KeyBound max)
      : fst_(&fst), automaton_(&automaton), min_(std::move(min)), end_at_(std::move(max)) {}

  Status seek_min(const Node& root);
  bool beyond_end() const;
  EngineError fail(EngineError error) {
    stack_.clear();
    return error;
  }

  const Fst* fst_;
  const A* automaton_;
  KeyBuffer key_;
  std::optional<uint64_t> empty_output_;
  std::vector<StreamState> stack_;
  KeyBound min_;
  KeyBound end_at_;
};

template <typename A>
Result<FstStream<A>> FstStream<A>::create(const FstStreamBuilder<A>& builder) {
  FstStream stream(*builder.fst_, *builder.automaton_, builder.min_, builder.max_);
  TROVEX_ASSIGN_OR_RETURN(Node root, stream.fst_->root());
  using Kind = KeyBound::Kind;
  const KeyBound& lo = stream.min_;
  const KeyBound& hi = stream.end_at_;
  const bool min_admits_empty = lo.kind == Kind::Unbounded || (lo.kind == Kind::Included && lo.value.empty());
  const bool max_admits_empty = hi.kind != Kind::Excluded || !hi.value.empty();
  const State start = stream.automaton_->start();
  if (min_admits_empty && max_admits_empty && stream.automaton_->is_match(start) && root.is_final()) {
    stream.empty_output_ = root.final_output();
  }
  stream.stack_.reserve(16);
  TROVEX_RETURN_IF_ERROR(stream.seek_min(root));
  return stream;
}

template <typename A>
Status FstStream<A>::seek_min(const Node& root) {
  using Kind = KeyBound::Kind;
  State s = automaton_->start();
  if (min_.kind == Kind::Unbounded || min_.value.empty()) {
    stack_.push_back({root, 0, root.ntrans() == 0, 0, s});
    return {};
  }
  Node node = root;
  uint64_t out = 0;
  uint32_t last_taken = 0;
  for (uint8_t b : min_.value) {
    const std::optional<uint32_t> found = node.find_input(b);
    if (!found) {
      const uint32_t above = node.first_transition_above(b);
      stack_.push_back({node, above, above == node.ntrans(), out, s});
      return {};
    }
    if (key_.view().size() == kMaxStreamKeyBytes) return fail(fst_key_too_long());
    Transition t;
    if (!node.try_transition(*found, t)) return fail(fst_damaged_node(node.address()));
    stack_.push_back({node, *found + 1, *found + 1 == node.ntrans(), out, s});
    key_.push(b);
    s = automaton_->accept(s, b);
    out += t.output;
    Node next;
    if (!fst_->try_node(t.target, next)) return fail(fst_->node(t.target).error());
    node = next;
    last_taken = *found;
  }
  if (min_.kind == Kind::Included) {
    // Take the last transition again so that the bound's own key comes first when it is stored.
    stack_.back().trans = last_taken;
    stack_.back().done = false;
    key_.pop();
  } else {
    stack_.push_back({node, 0, node.ntrans() == 0, out, s});
  }
  return {};
}

template <typename A>
bool FstStream<A>::beyond_end() const {
  switch (end_at_.kind) {
    case KeyBound::Kind::Included: return compare_keys(key_.view(), end_at_.value) > 0;
    case KeyBound::Kind::Excluded: return compare_keys(key_.view(), end_at_.value) >= 0;
    case KeyBound::Kind::Unbounded: break;
  }
  return false;
}

template <typename A>
Result<std::optional<StreamItem>> FstStream<A>::next() {
  if (empty_output_) {
    const uint64_t output = *empty_output_;
    empty_output_.reset();
    return std::optional<StreamItem>(StreamItem{{}, output});
  }
  const uint64_t root_address = fst_->root_address();
  while (!stack_.empty()) {
    StreamState state = stack_.back();
    stack_.pop_back();
    if (state.done || !automaton_->can_match(state.aut_state)) {
      if (state.node.address() != root_address) key_.pop();
      continue;
    }
    if (key_.view().size() == kMaxStreamKeyBytes) return fail(fst_key_too_long());
    Transition t;
    if (!state.node.try_transition(state.trans, t)) return fail(fst_damaged_node(state.node.address()));
    State next_state = automaton_->accept(state.aut_state, t.input);
    Node next_node;
    if (!fst_->try_node(t.target, next_node)) return fail(fst_->node(t.target).error());
    key_.push(t.input);
    const uint64_t out = state.out + t.output;
    state.trans += 1;
    state.done = state.trans == state.node.ntrans();
    stack_.push_back(state);
    const bool is_match = next_node.is_final() && automaton_->is_match(next_state);
    stack_.push_back({next_node, 0, next_node.ntrans() == 0, out, std::move(next_state)});
    if (beyond_end()) {
      stack_.clear();
      return std::optional<StreamItem>();
    }
    if (is_match) return std::optional<StreamItem>(StreamItem{key_.view(), out + next_node.final_output()});
  }
  return std::optional<StreamItem>();
}

}  // namespace trovex::fst
