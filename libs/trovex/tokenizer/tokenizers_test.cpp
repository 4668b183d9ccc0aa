/*
 * Checks the registered chains and the ASCII helpers against worked examples. A helper takes a
 * chain copy from a manager by name and drains its cursor, and a table compares text, byte offsets
 * and positions for the splitting and lowering rules. Separate tests cover ill-formed UTF-8,
 * sharing and replacement in the registry, and reuse of one tokenizer by successive cursors.
 */
#include "trovex/tokenizer/tokenizers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trovex/tokenizer/tokenizer_manager.h"
#include "trovex/tokenizer/unicode_text.h"

namespace trovex {
namespace {

struct Expected {
  std::string text;
  uint64_t from;
  uint64_t to;
  uint64_t position;
};

// Drains the named chain over the text. The cursor borrows chain and text, so chain is declared
// first and outlives it; tokens are copied because the run cursors reuse one Token.
std::vector<Token> run(const TokenizerManager& manager, const std::string& name, const std::string& text) {
  auto chain = manager.get(name);
  EXPECT_TRUE(chain.has_value()) << name;
  std::vector<Token> tokens;
  auto cursor = chain->tokenize(text);
  cursor->for_each_token([&](const Token& token) { tokens.push_back(token); });
  EXPECT_FALSE(cursor->advance()) << "an exhausted cursor stays exhausted";
  return tokens;
}

void expect_tokens(const std::vector<Token>& tokens, const std::vector<Expected>& expected, const std::string& label) {
  // A size mismatch ends this helper here, so the loop below cannot index past either vector.
  ASSERT_EQ(tokens.size(), expected.size()) << label;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(tokens[i].text, expected[i].text) << label << " #" << i;
    EXPECT_EQ(tokens[i].offset_from, expected[i].from) << label << " #" << i;
    EXPECT_EQ(tokens[i].offset_to, expected[i].to) << label << " #" << i;
    EXPECT_EQ(tokens[i].position, expected[i].position) << label << " #" << i;
    EXPECT_EQ(tokens[i].position_length, 1u) << label << " #" << i;
  }
}

TEST(Tokenizers, ChainTable) {
  const std::string letters39(39, 'a');
  const std::string letters40(40, 'b');
  // Twenty characters but 40 bytes, to show that the length limit counts bytes.
  std::string two_byte_letters20;
  for (int i = 0; i < 20; ++i) two_byte_letters20 += "\xC3\xA9";  // é
  struct Case {
    std::string chain;
    std::string text;
    std::vector<Expected> tokens;
  };
  // Offsets are bytes of the input, and positions count dropped tokens too. In the 39-letter row
  // the word covers [2, 41) and y follows at 42 with position 2; with 40 letters the word reaches
  // the limit and vanishes, yet y, now at 43, still has position 2.
  const std::vector<Case> cases = {
      {"raw", "", {{"", 0, 0, 0}}},
      {"default", "", {}},
      {"en_stem", "", {}},
      {"whitespace", "", {}},
      {"raw", "Hello, World!", {{"Hello, World!", 0, 13, 0}}},
      {"default", "Hello, World!", {{"hello", 0, 5, 0}, {"world", 7, 12, 1}}},
      {"default", "don't stop_me 2nd", {{"don", 0, 3, 0}, {"t", 4, 5, 1}, {"stop", 6, 10, 2}, {"me", 11, 13, 3},
                                        {"2nd", 14, 17, 4}}},
      {"default", "x " + letters39 + " y", {{"x", 0, 1, 0}, {letters39, 2, 41, 1}, {"y", 42, 43, 2}}},
      {"default", "x " + letters40 + " y", {{"x", 0, 1, 0}, {"y", 43, 44, 2}}},
      {"default", "x " + two_byte_letters20 + " y", {{"x", 0, 1, 0}, {"y", 43, 44, 2}}},
      // Superscript two and one half (No) count as word characters; an em dash and a no-break
      // space separate.
      {"default", "x\xC2\xB2\xC2\xBD a\xE2\x80\x94" "b\xC2\xA0" "c", {{"x\xC2\xB2\xC2\xBD", 0, 5, 0}, {"a", 6, 7, 1},
                                                        {"b", 10, 11, 2}, {"c", 13, 14, 3}}},
      {"default", "\xC3\x9Cn\xC3\xAF" "code x", {{"\xC3\xBCn\xC3\xAF" "code", 0, 9, 0}, {"x", 10, 11, 1}}},
      // Capital sigma becomes the medial small sigma, also at the end of a word.
      {"default", "\xCE\xA3\xCE\x9F\xCE\xA3", {{"\xCF\x83\xCE\xBF\xCF\x83", 0, 6, 0}}},
      // Capital I with dot above grows to i and a combining dot above; offsets stay the input's.
      {"default", "\xC4\xB0" "stanbul", {{"i\xCC\x87stanbul", 0, 9, 0}}},
      // U+0301 (combining acute, not Alphabetic) splits; U+0345 (combining ypogegrammeni,
      // Alphabetic) does not.
      {"default", "e\xCC\x81" "a", {{"e", 0, 1, 0}, {"a", 3, 4, 1}}},
      {"default", "\xCE\xB1\xCD\x85\xCE\xB2", {{"\xCE\xB1\xCD\x85\xCE\xB2", 0, 6, 0}}},
      {"whitespace", "a\xC2\xA0" "b c", {{"a\xC2\xA0" "b", 0, 4, 0}, {"c", 5, 6, 1}}},
      {"whitespace", "\tA\vB\r\n\fC ", {{"A\vB", 1, 4, 0}, {"C", 7, 8, 1}}},
      {"en_stem", "Running dogs", {{"run", 0, 7, 0}, {"dog", 8, 12, 1}}},
  };
  const TokenizerManager manager;
  for (const Case& c : cases) expect_tokens(run(manager, c.chain, c.text), c.tokens, c.chain + " on " + c.text);
}

TEST(Tokenizers, AsciiLoweringTouchesOnlyCapitals) {
  // Longer than one 8-byte word, with the neighbours of A-Z and a-z in both word and tail.
  std::string text = "@AZ[`az{@AZ[`az{0189MIXEDcase~\x7F";
  // The string is 31 bytes: three 8-byte words, then a seven-byte tail that holds one capital, D.
  ASSERT_TRUE(is_ascii(text));
  ascii_lowercase_in_place(text);
  EXPECT_EQ(text, "@az[`az{@az[`az{0189mixedcase~\x7F");
  // The first non-ASCII byte is at index 8, in the tail loop; in the next check it is at index 15,
  // the last byte of the second 8-byte word.
  EXPECT_FALSE(is_ascii("abcdefgh\xC3\xA9"));
  EXPECT_FALSE(is_ascii("abcdefghijklmno\x80"));
}

TEST(Tokenizers, InvalidUtf8StaysInBoundsAndSeparates) {
  // 0xFF separates ab from cd, and the cut-off three-byte sequence at the end neither joins cd nor
  // forms a token.
  const std::string text = "ab\xFF" "cd\xE2\x82";
  auto tokens = run(TokenizerManager(), "default", text);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].text, "ab");
  EXPECT_EQ(tokens[1].text, "cd");
}

TEST(TokenizerManager, RegisterReplacesAndGetHandsOutCopies) {
  TokenizerManager manager;
  EXPECT_FALSE(manager.get("nosuch").has_value());

  TokenizerManager shared = manager;  // same registry
  shared.register_tokenizer("default", TokenizerChain(std::make_unique<RawTokenizer>()));
  auto replaced = run(manager, "default", "Hello World");
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].text, "Hello World");

  // Tokenizing with a handed-out copy leaves the registry's chain in its reset state.
  auto copy = manager.get("en_stem");
  auto cursor = copy->tokenize("Connections");
  ASSERT_TRUE(cursor->advance());
  EXPECT_EQ(cursor->token().text, "connect");
  cursor.reset();
  auto again = manager.get("en_stem");
  // The cast to a reference throws if en_stem holds another type, so it also checks which class
  // the chain wraps.
  auto& fresh = dynamic_cast<TextChainTokenizer&>(again->tokenizer());
  auto fresh_cursor = fresh.tokenize("Walked");
  ASSERT_TRUE(fresh_cursor->advance());
  EXPECT_EQ(fresh_cursor->token().text, "walk");
  EXPECT_EQ(fresh_cursor->token().position, 0u);
}

TEST(Tokenizers, CursorNextAndReuse) {
  SimpleTokenizer tokenizer;
  {
    auto cursor = tokenizer.tokenize("one two");
    // next() returns a pointer to the tokenizer's own Token, so first sees new contents after a
    // later edit or advance.
    const Token* first = cursor->next();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text, "one");
    cursor->edit_token().text = "changed";
    EXPECT_EQ(cursor->token().text, "changed");
    ASSERT_NE(cursor->next(), nullptr);
    EXPECT_EQ(cursor->next(), nullptr);
  }
  // The first cursor is gone by now, as one tokenizer serves one cursor at a time. tokenize()
  // resets the token, so positions start at 0 again.
  auto cursor = tokenizer.tokenize("three");
  ASSERT_TRUE(cursor->advance());
  EXPECT_EQ(cursor->token().text, "three");
  EXPECT_EQ(cursor->token().position, 0u);
}

}  // namespace
}  // namespace trovex
