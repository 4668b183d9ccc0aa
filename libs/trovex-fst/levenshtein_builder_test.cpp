/*
 * Checks the built DFAs against hand-picked texts, against a brute-force edit-distance table and
 * against a dictionary read through an FST stream. A text is fed to a DFA byte by byte, and the
 * record of the state it ends in gives both the verdict and the distance. The oracle fills its
 * table over decoded characters, so it reaches the distance without a DFA. One test bounds the
 * number of states rather than what they accept.
 */
#include "trovex-fst/levenshtein_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "trovex-common/utf8.h"
#include "trovex-fst/fst_builder.h"
#include "trovex-fst/fst_stream.h"
#include "trovex-fst/testing/fst_bytes.h"

namespace trovex::fst {
namespace {

// The DFA's record after running `text` through it, or none when it dies on the way.
std::optional<Distance> run(const LevenshteinDfa& dfa, std::string_view text) {
  LevenshteinDfa::State s = dfa.start();
  for (char c : text) {
    s = dfa.accept(s, static_cast<uint8_t>(c));
    if (!dfa.can_match(s)) return std::nullopt;
  }
  return dfa.distance(s);
}

// A text can run to its end and still be no match: the state's record is then AtLeast, not Exact.
// Both that and a dead run count as rejected.
bool accepts(const LevenshteinDfa& dfa, std::string_view text) {
  std::optional<Distance> d = run(dfa, text);
  return d && d->kind == Distance::Kind::Exact;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    // Moves on by the decoded length, so "é" is two bytes of input but one element, and one edit.
    const DecodedChar c = decode_utf8_at(text, i);
    out.push_back(c.code_point);
    i += c.length;
  }
  return out;
}

// The oracle: the restricted (optimal string alignment) distance when `transposition`, the plain
// Levenshtein distance otherwise, over code points. With `prefix`, the least distance from `query`
// to any prefix of `text`.
uint32_t brute_distance(std::string_view query, std::string_view text, bool transposition, bool prefix) {
  const std::u32string a = code_points(query);
  const std::u32string b = code_points(text);
  const size_t n = a.size(), m = b.size();
  // d[i][j] is the distance between the first i characters of `a` and the first j of `b`; the
  // extra row and column stand for the empty beginnings.
  std::vector<std::vector<uint32_t>> d(n + 1, std::vector<uint32_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = static_cast<uint32_t>(i);
  for (size_t j = 0; j <= m; ++j) d[0][j] = static_cast<uint32_t>(j);
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      // The three choices are a deletion, an insertion, and a match or substitution; their cells
      // were filled earlier, in this row or the one above.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0u : 1u)});
      // For "abc" and "acb" at i = j = 3 the last two characters are crossed, so the cell drops
      // from 2 to d[1][1] + 1 = 1. Building on d[i - 2][j - 2] leaves the swapped pair closed to
      // further edits, which is what makes the distance restricted: "ca" to "abc" stays 3.
      if (transposition && i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  if (!prefix) return d[n][m];
  // The last row holds the whole query against each beginning of the text, the empty one included.
  // For "abc" and "xbxyz" the row runs 3, 3, 2, 2, 3, 4, so the answer is 2.
  uint32_t best = d[n][0];
  for (size_t j = 1; j <= m; ++j) best = std::min(best, d[n][j]);
  return best;
}

TEST(LevenshteinBuilder, AbcExamples) {
  struct Case {
    uint8_t distance;
    bool transposition;
    bool prefix;
    const char* text;
    bool matches;
  };
  // "cab" fails at distance 1 because moving the "c" to the front takes an insertion and a
  // deletion. The empty text fails in prefix mode even at 2, since its only prefix is three
  // deletions from "abc".
  const Case cases[] = {
      {1, true, false, "abc", true},     {1, true, false, "abd", true},     {1, true, false, "ab", true},
      {1, true, false, "abcd", true},    {1, true, false, "xyz", false},    {1, true, false, "cab", false},
      {1, true, false, "acb", true},     {1, false, false, "acb", false},   {2, false, false, "acb", true},
      {1, true, false, "", false},       {0, false, false, "abc", true},    {0, false, false, "abd", false},
      {0, false, true, "abc", true},     {0, false, true, "abcdef", true},  {0, false, true, "ab", false},
      {1, true, true, "bacxyz", true},   {1, false, true, "bacxyz", false}, {1, true, true, "xbc", true},
      {1, true, true, "xbxyz", false},   {2, true, true, "", false},
  };
  for (const Case& c : cases) {
    const LevenshteinAutomatonBuilder builder = levenshtein_builder_new(c.distance, c.transposition);
    const LevenshteinDfa dfa = c.prefix ? builder.build_prefix_dfa("abc") : builder.build_dfa("abc");
    EXPECT_EQ(accepts(dfa, c.text), c.matches)
        << c.text << " distance " << int(c.distance) << " transposition " << c.transposition << " prefix " << c.prefix;
  }
}

TEST(LevenshteinBuilder, RecordsTheExactDistanceOfAcceptedTexts) {
  const LevenshteinDfa swap_one = levenshtein_builder_new(2, true).build_dfa("abc");
  const LevenshteinDfa swap_two = levenshtein_builder_new(2, false).build_dfa("abc");
  const std::pair<const char*, int> one[] = {{"abc", 0}, {"acb", 1}, {"ab", 1}, {"a", 2}, {"bac", 1}, {"xbcd", 2}};
  for (auto [text, distance] : one) {
    std::optional<Distance> d = run(swap_one, text);
    ASSERT_TRUE(d) << text;
    EXPECT_EQ(d->kind, Distance::Kind::Exact) << text;
    EXPECT_EQ(d->value, distance) << text;
  }
  EXPECT_EQ(run(swap_two, "acb")->value, 2);
  EXPECT_EQ(run(swap_one, "ac")->kind, Distance::Kind::Exact);  // a deletion; "a" then "c"
  // Half-way through a character no state accepts.
  EXPECT_EQ(run(levenshtein_builder_new(1, true).build_dfa("é"), "\xC3")->kind, Distance::Kind::AtLeast);
}

TEST(LevenshteinBuilder, CountsCharactersAndAcceptsOnlyWellFormedUtf8) {
  const LevenshteinDfa dfa = levenshtein_builder_new(1, true).build_dfa("café");
  EXPECT_TRUE(accepts(dfa, "cafe"));           // one substituted character, though two bytes differ
  EXPECT_TRUE(accepts(dfa, "caf😀"));          // a four-byte character for a two-byte one
  EXPECT_TRUE(accepts(dfa, "caféé"));
  // From here on each text is "caf" plus one byte sequence. A single well-formed character there
  // would be one substitution for "é", so the verdict turns on whether the bytes are valid UTF-8.
  EXPECT_FALSE(accepts(dfa, "caf"  "\xC3"));   // a truncated character
  EXPECT_FALSE(accepts(dfa, "caf\xC0\xA9"));   // overlong
  EXPECT_FALSE(accepts(dfa, "caf\xED\xA0\x80")); // a surrogate
  EXPECT_FALSE(accepts(dfa, "caf\xF4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(accepts(dfa, "caf\xFF"));
  EXPECT_TRUE(accepts(dfa, "caf\xF4\x8F\xBF\xBF"));   // U+10FFFF itself
  // U+FFFF is a noncharacter but still a scalar value, so it is accepted.
  EXPECT_TRUE(accepts(dfa, "caf\xEF\xBF\xBF"));
  EXPECT_TRUE(accepts(dfa, "caf\xE0\xA0\x80"));       // U+0800, the first three-byte value
  EXPECT_FALSE(accepts(dfa, "caf\xE0\x9F\xBF"));      // its overlong neighbour
  EXPECT_TRUE(accepts(dfa, "caf\xEE\x80\x80"));       // U+E000, just after the surrogates
}

TEST(LevenshteinBuilder, AgreesWithBruteForceOverRandomDictionaries) {
  // One-, two-, three- and four-byte characters, so byte and character counts differ.
  const std::vector<std::string> alphabet = {"a", "b", "c", "é", "中", "😀"};
  // The fixed seed and mt19937's specified output repeat the same texts on every run.
  std::mt19937 rng(20261226);
  auto random_text = [&](size_t max_len) {
    std::string s;
    const size_t len = rng() % (max_len + 1);
    for (size_t i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 120; ++round) {
    const std::string query = random_text(5);
    std::vector<std::string> dictionary;
    for (int i = 0; i < 60; ++i) dictionary.push_back(random_text(7));
    for (uint8_t distance = 0; distance <= 2; ++distance) {
      for (bool transposition : {false, true}) {
        const LevenshteinAutomatonBuilder builder = levenshtein_builder_new(distance, transposition);
        for (bool prefix : {false, true}) {
          const LevenshteinDfa dfa = prefix ? builder.build_prefix_dfa(query) : builder.build_dfa(query);
          for (const std::string& word : dictionary) {
            const uint32_t expected = brute_distance(query, word, transposition, prefix);
            std::optional<Distance> got = run(dfa, word);
            const bool accepted = got && got->kind == Distance::Kind::Exact;
            // A dead run and an AtLeast record both pass as rejections; the stored value is
            // compared only for accepted words, where it must be exact.
            ASSERT_EQ(accepted, expected <= distance) << query << " ~ " << word << " d" << int(distance)
                                                      << " t" << transposition << " p" << prefix;
            if (accepted) { ASSERT_EQ(got->value, expected) << query << " ~ " << word; }
          }
        }
      }
    }
  }
}

TEST(LevenshteinBuilder, StateCountStaysLinearInTheTextLength) {
  // Per character of text: at most this many byte states, whatever the distance, flags or script.
  constexpr size_t kStatesPerChar = 96;
  std::mt19937 rng(7);
  const std::vector<std::string> alphabet = {"a", "b", "é", "中", "😀"};
  for (size_t len : {1, 10, 100, 400}) {
    std::vector<std::string> texts = {std::string(len, 'a')};
    std::string mixed, alternating;
    for (size_t i = 0; i < len; ++i) {
      mixed += alphabet[rng() % alphabet.size()];
      alternating += i % 2 ? "😀" : "a";
    }
    texts.push_back(mixed);
    texts.push_back(alternating);
    for (const std::string& text : texts) {
      for (uint8_t distance = 0; distance <= 2; ++distance) {
        for (bool transposition : {false, true}) {
          const LevenshteinAutomatonBuilder builder = levenshtein_builder_new(distance, transposition);
          for (bool prefix : {false, true}) {
            const size_t states = (prefix ? builder.build_prefix_dfa(text) : builder.build_dfa(text)).num_states();
            // A text of len characters has len + 1 positions between and around them. At length
            // 400 the limit is 96 * 401 = 38496, well below 400 * 400 = 160000, so one state per
            // pair of positions would break it.
            EXPECT_LE(states, kStatesPerChar * (len + 1))
                << "length " << len << " d" << int(distance) << " t" << transposition << " p" << prefix;
          }
        }
      }
    }
  }
}

TEST(LevenshteinBuilder, DrivesAnFstStreamOverADictionary) {
  std::vector<std::string> words = {"ab", "abc", "abcd", "abcdef", "abd", "acb", "b", "bac", "caf", "cab", "xyz", "é"};
  // The FST builder takes keys in ascending byte order. std::string compares bytes as unsigned, so
  // "é", which starts with 0xC3, goes after "xyz".
  std::sort(words.begin(), words.end());
  FstBuilder fst_builder;
  // Each key's value is its index in `words`, so a streamed output can be traced back to its word.
  for (size_t i = 0; i < words.size(); ++i) ASSERT_TRUE(fst_builder.insert(testing::key(words[i]), i).ok());
  FstResult<Fst> fst = Fst::open(std::move(fst_builder).finish().value());
  ASSERT_TRUE(fst.ok());

  auto stream_keys = [&](const LevenshteinDfa& dfa, std::optional<std::string> prefix_bound) {
    FstStreamBuilder<LevenshteinDfa> builder(*fst, dfa);
    if (prefix_bound) builder.ge(testing::key(*prefix_bound));
    Result<FstStream<LevenshteinDfa>> stream = builder.into_stream();
    EXPECT_TRUE(stream.ok());
    std::vector<std::string> keys;
    while (true) {
      Result<std::optional<StreamItem>> item = stream->next();
      EXPECT_TRUE(item.ok());
      // Leaves on an error as well as at the end, before the item is dereferenced.
      if (!item.ok() || !item->has_value()) break;
      keys.emplace_back((*item)->key.begin(), (*item)->key.end());
      EXPECT_EQ(words[(*item)->output], keys.back());
    }
    return keys;
  };
  using Keys = std::vector<std::string>;
  EXPECT_EQ(stream_keys(levenshtein_builder_new(1, true).build_dfa("abc"), std::nullopt),
            (Keys{"ab", "abc", "abcd", "abd", "acb", "bac"}));
  EXPECT_EQ(stream_keys(levenshtein_builder_new(1, false).build_dfa("abc"), std::nullopt),
            (Keys{"ab", "abc", "abcd", "abd"}));
  EXPECT_EQ(stream_keys(levenshtein_builder_new(0, false).build_prefix_dfa("abc"), std::nullopt),
            (Keys{"abc", "abcd", "abcdef"}));
  // "b" is also one substitution from "e", but it sorts before the bound "c" and is skipped.
  EXPECT_EQ(stream_keys(levenshtein_builder_new(1, false).build_dfa("e"), std::string("c")),
            (Keys{"é"}));
}

}  // namespace
}  // namespace trovex::fst
