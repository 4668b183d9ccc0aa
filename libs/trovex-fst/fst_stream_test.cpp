/*
 * Checks that walking a dictionary in key order gives the right keys and outputs under key bounds,
 * under an automaton and over damaged bytes. The tests build a dictionary from a key list or lay
 * out raw bytes by hand, configure a stream builder, then pull items until the stream ends. Damage
 * can surface when the stream is created or at a later next(), and the tests pin down which.
 */
#include "trovex-fst/fst_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "trovex-fst/fst_builder.h"
#include "trovex-fst/testing/fst_bytes.h"

namespace trovex::fst {
namespace {

using testing::key;

// Each key's output is its position in the list, so {"a", "ab"} maps to 0 and 1. Keys go in
// ascending byte order, as FST construction requires.
std::shared_ptr<const Fst> fst_of(const std::vector<std::string>& keys) {
  FstBuilder builder;
  uint64_t ordinal = 0;
  for (const std::string& k : keys) EXPECT_TRUE(builder.insert(key(k), ordinal++).ok());
  FstResult<Fst> fst = Fst::open(std::move(builder).finish().value());
  EXPECT_TRUE(fst.ok());
  return std::make_shared<const Fst>(std::move(fst).value());
}

// Checks with EXPECT because ASSERT returns without a value, which a non-void function can't do.
template <typename A>
std::vector<std::string> drain(Result<FstStream<A>> stream, std::vector<uint64_t>* outputs = nullptr) {
  EXPECT_TRUE(stream.ok());
  std::vector<std::string> keys;
  while (true) {
    Result<std::optional<StreamItem>> item = stream->next();
    EXPECT_TRUE(item.ok());
    if (!item.ok() || !item->has_value()) break;
    keys.emplace_back((*item)->key.begin(), (*item)->key.end());
    if (outputs) outputs->push_back((*item)->output);
  }
  // An ended stream stays ended.
  EXPECT_FALSE(stream->next()->has_value());
  return keys;
}

using Keys = std::vector<std::string>;

// A bound need not be a stored key: "aa" is absent from {"a", "ab"}, so ge("aa") starts at the
// next key above it, "ab". A prefix sorts before its extensions, so lt("b") drops "ba" along with
// "b".
TEST(FstStream, BoundsOverSmallDictionaries) {
  MatchAll all;
  auto abc = fst_of({"a", "ab", "abc", "b"});
  auto ab = fst_of({"a", "ab"});
  auto abba = fst_of({"a", "ab", "b", "ba"});
  auto with_empty = fst_of({"", "a", "b"});
  using B = FstStreamBuilder<MatchAll>;
  struct Case {
    const char* name;
    B builder;
    Keys expected;
  };
  const Case cases[] = {
      {"unbounded", B(*fst_of({"a", "ab", "b"}), all), {"a", "ab", "b"}},
      {"ge ab", B(*abc, all).ge(key("ab")), {"ab", "abc", "b"}},
      {"gt ab", B(*abc, all).gt(key("ab")), {"abc", "b"}},
      {"ge aa", B(*ab, all).ge(key("aa")), {"ab"}},
      {"ge zz", B(*ab, all).ge(key("zz")), {}},
      {"lt b", B(*abba, all).lt(key("b")), {"a", "ab"}},
      {"le b", B(*abba, all).le(key("b")), {"a", "ab", "b"}},
      {"ge a lt b", B(*abba, all).ge(key("a")).lt(key("b")), {"a", "ab"}},
      {"later bound replaces", B(*abba, all).ge(key("b")).ge(key("ab")), {"ab", "b", "ba"}},
      {"empty key first", B(*with_empty, all), {"", "a", "b"}},
      {"gt empty", B(*with_empty, all).gt(key("")), {"a", "b"}},
      {"ge a", B(*with_empty, all).ge(key("a")), {"a", "b"}},
      {"lt empty", B(*with_empty, all).lt(key("")), {}},
      {"le empty", B(*with_empty, all).le(key("")), {""}},
      {"ge empty", B(*with_empty, all).ge(key("")), {"", "a", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(drain(c.builder.into_stream()), c.expected) << c.name;

  std::vector<uint64_t> outputs;
  drain(B(*abc, all).into_stream(), &outputs);
  EXPECT_EQ(outputs, (std::vector<uint64_t>{0, 1, 2, 3}));
}

// Random dictionaries and bounds against a std::set model.
TEST(FstStream, MatchesOrderedSetModel) {
  // The standard fixes the sequence mt19937 gives for a seed, so a reported round number can be
  // reproduced.
  std::mt19937 rng(7);
  auto random_key = [&rng]() {
    // Lengths 0 to 4 over four byte values make empty keys, shared prefixes and bounds equal to a
    // stored key likely. std::string compares bytes as unsigned, so 0xFF sorts last in the model
    // too.
    std::string k(rng() % 5, 'a');
    for (char& c : k) c = static_cast<char>(rng() % 4 == 0 ? 0xFF : 'a' + rng() % 3);
    return k;
  };
  MatchAll all;
  for (int round = 0; round < 300; ++round) {
    std::set<std::string> model;
    for (int i = static_cast<int>(rng() % 40); i > 0; --i) model.insert(random_key());
    auto fst = fst_of(Keys(model.begin(), model.end()));
    FstStreamBuilder<MatchAll> builder(*fst, all);
    // Kept beside the builder so that admits() can apply the same bounds to the model. They are
    // drawn independently: lo may lie above hi, and then no key is expected.
    KeyBound lo = KeyBound::unbounded(), hi = KeyBound::unbounded();
    auto pick = [&]() {
      const std::string k = random_key();
      switch (rng() % 3) {
        case 0: return KeyBound::included(key(k));
        case 1: return KeyBound::excluded(key(k));
        default: return KeyBound::unbounded();
      }
    };
    lo = pick();
    hi = pick();
    builder.min(lo).max(hi);
    auto admits = [&](const std::string& k) {
      const std::vector<uint8_t> b = key(k);
      if (lo.kind == KeyBound::Kind::Included && compare_keys(b, lo.value) < 0) return false;
      if (lo.kind == KeyBound::Kind::Excluded && compare_keys(b, lo.value) <= 0) return false;
      if (hi.kind == KeyBound::Kind::Included && compare_keys(b, hi.value) > 0) return false;
      if (hi.kind == KeyBound::Kind::Excluded && compare_keys(b, hi.value) >= 0) return false;
      return true;
    };
    Keys expected;
    for (const std::string& k : model) {
      if (admits(k)) expected.push_back(k);
    }
    ASSERT_EQ(drain(builder.into_stream()), expected) << "round " << round;
  }
}

// Counts the transitions taken from a state that can no longer match: pruning makes it zero.
template <typename A>
struct Watched {
  using State = typename A::State;
  // Not owned, so it must outlive the wrapper. The tests read the counters from their own Watched
  // object after draining, which works only if the stream calls that object and not a copy.
  const A* inner;
  // Mutable because accept() is const.
  mutable int accepted_from_dead = 0;
  mutable int accepted = 0;
  State start() const { return inner->start(); }
  State accept(const State& s, uint8_t b) const {
    ++accepted;
    if (!inner->can_match(s)) ++accepted_from_dead;
    return inner->accept(s, b);
  }
  bool is_match(const State& s) const { return inner->is_match(s); }
  bool can_match(const State& s) const { return inner->can_match(s); }
};

// A hand-made DFA for "a?c" (any middle byte): 1 start, 2 after a, 3 after the middle, 4 accepts.
LevenshteinDfa a_any_c() {
  // The target for state s on byte b is at s * 256 + b. Unset entries stay 0, the dead state,
  // whose own row is all 0. "axc" goes through 1, 2, 3, 4, while "abcd" falls from 4 back to 0.
  std::vector<uint32_t> table(5 * 256, 0);
  table[1 * 256 + 'a'] = 2;
  for (int b = 0; b < 256; ++b) table[2 * 256 + b] = 3;
  table[3 * 256 + 'c'] = 4;
  std::vector<Distance> distances(5);
  distances[4] = {Distance::Kind::Exact, 0};
  return LevenshteinDfa(std::move(table), std::move(distances), 1);
}

TEST(FstStream, LevenshteinTablePrunesDeadStates) {
  auto fst = fst_of({"a", "abc", "abcd", "axc", "ay", "b", "bac", "zzzzzz"});
  LevenshteinDfa dfa = a_any_c();
  Watched<LevenshteinDfa> watched{&dfa};
  EXPECT_EQ(drain(FstStreamBuilder<Watched<LevenshteinDfa>>(*fst, watched).into_stream()), (Keys{"abc", "axc"}));
  // The first byte of "bac" and of "zzzzzz" already leads to state 0, so going any deeper into
  // either would be counted here.
  EXPECT_EQ(watched.accepted_from_dead, 0);
  // Bounds apply on top of the automaton.
  EXPECT_EQ(drain(FstStreamBuilder<LevenshteinDfa>(*fst, dfa).gt(key("abc")).into_stream()), (Keys{"axc"}));
}

// Following every path in this dictionary would take 8 steps: a, b, c, d, then x, y, z and another
// z below "abd". The step on 'd' is still taken, because only its result shows that the state is
// dead.
TEST(FstStream, SetAutomatonFollowsOnlyTheSet) {
  const std::vector<std::vector<uint8_t>> terms = {key("abc")};
  FstSetAutomaton set(std::make_shared<const Fst>(build_fst_set(terms).value()));
  auto fst = fst_of({"ab", "abc", "abd", "abdxyz", "abdz"});
  Watched<FstSetAutomaton> watched{&set};
  EXPECT_EQ(drain(FstStreamBuilder<Watched<FstSetAutomaton>>(*fst, watched).into_stream()), (Keys{"abc"}));
  EXPECT_EQ(watched.accepted_from_dead, 0);
  // root->a, a->b, b->c, b->d: nothing below "abd" is followed.
  EXPECT_EQ(watched.accepted, 4);
}

TEST(FstStream, DamagedBytesEndTheStreamWithAnError) {
  // A root whose one transition points below address 0.
  FstResult<Fst> fst = Fst::open(testing::fst_bytes(2, {0x40, 0x10, 0x81}, 1, 18));
  // Opening succeeds because the damage sits in a node, which is first followed during a walk.
  ASSERT_TRUE(fst.ok());
  MatchAll all;
  Result<FstStream<MatchAll>> stream = FstStreamBuilder<MatchAll>(*fst, all).into_stream();
  ASSERT_TRUE(stream.ok());
  Result<std::optional<StreamItem>> item = stream->next();
  ASSERT_FALSE(item.ok());
  EXPECT_EQ(item.error().kind(), EngineErrorKind::DataCorruption);
  // After an error, next() reports a normal end instead of repeating the error.
  EXPECT_FALSE(stream->next()->has_value());
  // Seeking through the same transition fails at creation.
  EXPECT_FALSE(FstStreamBuilder<MatchAll>(*fst, all).ge(key("tt")).into_stream().ok());
  // A root outside the bytes.
  FstResult<Fst> rootless = Fst::open(testing::fst_bytes(2, {0, 0, 0}, 0, 900));
  // The input is only 35 bytes long, so address 900 lies outside it. Creating a stream has to read
  // the root, which is where this fails.
  EXPECT_FALSE(FstStreamBuilder<MatchAll>(*rootless, all).into_stream().ok());
}

TEST(FstStream, KeysLongerThan65535BytesAreDamage) {
  // Exactly at the limit is still a valid key; one byte more is not.
  const std::string longest(kMaxStreamKeyBytes, 't');
  const std::string longer(kMaxStreamKeyBytes + 1, 't');
  MatchAll all;
  EXPECT_EQ(drain(FstStreamBuilder<MatchAll>(*fst_of({longest}), all).into_stream()), (Keys{longest}));

  // "s" sorts before the run of 't', so the stream hands out one good key before it reaches the
  // overlong one.
  std::shared_ptr<const Fst> fst = fst_of({"s", longer});
  Result<FstStream<MatchAll>> stream = FstStreamBuilder<MatchAll>(*fst, all).into_stream();
  ASSERT_TRUE(stream.ok());
  Result<std::optional<StreamItem>> first = stream->next();
  ASSERT_TRUE(first.ok() && first->has_value());
  EXPECT_EQ(std::string((*first)->key.begin(), (*first)->key.end()), "s");
  Result<std::optional<StreamItem>> item = stream->next();
  ASSERT_FALSE(item.ok());
  EXPECT_EQ(item.error().kind(), EngineErrorKind::DataCorruption);
  EXPECT_FALSE(stream->next()->has_value());
  // Seeking down the same path fails at creation.
  Result<FstStream<MatchAll>> seek = FstStreamBuilder<MatchAll>(*fst, all).ge(key(longer)).into_stream();
  ASSERT_FALSE(seek.ok());
  EXPECT_EQ(seek.error().kind(), EngineErrorKind::DataCorruption);
}

}  // namespace
}  // namespace trovex::fst
