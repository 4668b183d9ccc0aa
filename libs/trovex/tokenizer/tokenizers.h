// The tokenizer objects: "raw" (the whole text as one token), "whitespace" (runs between ASCII
// white space), the simple tokenizer (runs of alphanumeric characters) and the text chain that
// fuses the simple tokenizer with the long-token filter, the lower-case filter and, for
// "en_stem", the English stemmer. Each object is owned by one caller and used from one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "trovex/tokenizer/stemmer.h"
#include "trovex/tokenizer/token.h"

namespace trovex {

// Tokens of this many bytes or more are dropped by the text chains.
inline constexpr uint64_t kDefaultTokenLengthLimit = 40;

class RawTokenizer final : public Tokenizer {
 public:
  std::unique_ptr<TokenCursor> tokenize(std::string_view text) override;
  std::unique_ptr<Tokenizer> clone_boxed() const override;

 private:
  Token token_;
};

class WhitespaceTokenizer final : public Tokenizer {
 public:
  std::unique_ptr<TokenCursor> tokenize(std::string_view text) override;
  std::unique_ptr<Tokenizer> clone_boxed() const override;

 private:
  Token token_;
};

class SimpleTokenizer final : public Tokenizer {
 public:
  std::unique_ptr<TokenCursor> tokenize(std::string_view text) override;
  std::unique_ptr<Tokenizer> clone_boxed() const override;

 private:
  Token token_;
};

// The "default" chain (simple, long-token filter, lower-case filter) and, with a stemmer, the
// "en_stem" chain (the same, then the stemmer).
class TextChainTokenizer final : public Tokenizer {
 public:
  // The "default" chain.
  explicit TextChainTokenizer(uint64_t length_limit = kDefaultTokenLengthLimit);
  // The "en_stem" chain.
  TextChainTokenizer(uint64_t length_limit, StemmerLanguage language);

  std::unique_ptr<TokenCursor> tokenize(std::string_view text) override;
  std::unique_ptr<Tokenizer> clone_boxed() const override;

 private:
  Token token_;
  uint64_t length_limit_;
  std::string lowercase_spare_;
  std::unique_ptr<Stemmer> stemmer_;  // null in the "default" chain
};

}  // namespace trovex
