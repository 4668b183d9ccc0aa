/*
 * Splits text into tokens and normalises them through cursors that pull from one another. A run
 * cursor scans the text with a character classifier and fills the Token owned by the tokenizer;
 * the default chain drops long tokens and lower-cases the rest, and the stem chain wraps that and
 * adds stemming. The stages edit the same Token in place, so the scan's offsets and positions
 * survive to the end. Apart from the raw case, which fills its token up front, the work happens in
 * advance().
 */
#include "trovex/tokenizer/tokenizers.h"

#include <array>

#include "trovex/tokenizer/unicode_text.h"

namespace trovex {
namespace {

// One character as a classifier sees it: whether it belongs in a token, and how many bytes the
// scan must move to pass it.
struct CharClass {
  bool in_token;
  size_t length;
};

constexpr std::array<bool, 128> make_ascii_word_table() {
  std::array<bool, 128> table{};
  for (int c = 0; c < 128; ++c) {
    table[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  return table;
}
constexpr std::array<bool, 128> kAsciiWord = make_ascii_word_table();

struct Alphanumeric {
  static CharClass classify(std::string_view text, size_t i) {
    const auto lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) return {kAsciiWord[lead], 1};
    const DecodedChar decoded = decode_utf8_at(text, i);
    return {is_alphanumeric(decoded.code_point), decoded.length};
  }
};

// Only TAB, LF, FF, CR and space separate; VT and every non-ASCII character belong to tokens.
struct NotAsciiWhitespace {
  static CharClass classify(std::string_view text, size_t i) {
    const auto lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
      const bool space = lead == '\t' || lead == '\n' || lead == '\f' || lead == '\r' || lead == ' ';
      return {!space, 1};
    }
    return {true, decode_utf8_at(text, i).length};
  }
};

// Delivers each maximal run of characters that `Class` puts inside tokens; the character that
// ends a run is consumed with it.
template <typename Class>
class RunCursor final : public TokenCursor {
 public:
  RunCursor(std::string_view text, Token& token) : text_(text), token_(token) {}

  // Skips separators, then scans one run. For "Hello, World!" the first call gives [0, 5) and
  // leaves read_ at 6, past the comma; the second skips the space and gives [7, 12) with read_ at
  // 13; the third finds nothing. An exhausted call still clears the text and increments position,
  // so the token is meaningful only after true.
  bool advance() override {
    token_.text.clear();
    ++token_.position;  // wraps from the reset state to 0
    const size_t size = text_.size();
    while (read_ < size) {
      const CharClass c = Class::classify(text_, read_);
      if (c.in_token) break;
      read_ += c.length;
    }
    if (read_ >= size) return false;
    const size_t start = read_;
    // Stands when the run reaches the end of the text with no separator after it.
    size_t end = size;
    // Set afresh for each run, so a multi-byte character in an earlier token does not count.
    one_byte_chars_ = true;
    while (read_ < size) {
      const CharClass c = Class::classify(text_, read_);
      if (!c.in_token) {
        end = read_;
        read_ += c.length;
        break;
      }
      one_byte_chars_ = one_byte_chars_ && c.length == 1;
      read_ += c.length;
    }
    token_.offset_from = start;
    token_.offset_to = end;
    token_.text.clear();  // then append: cheaper than assign, which allows for overlap
    token_.text.append(text_.data() + start, end - start);
    return true;
  }
  const Token& token() const override { return token_; }
  Token& edit_token() override { return token_; }
  // Whether every character of the current token is one byte long.
  bool one_byte_chars() const { return one_byte_chars_; }

 private:
  std::string_view text_;
  size_t read_ = 0;
  Token& token_;
  bool one_byte_chars_ = true;
};

using SimpleCursor = RunCursor<Alphanumeric>;
using WhitespaceCursor = RunCursor<NotAsciiWhitespace>;

// Reports once a token that RawTokenizer::tokenize() has already filled, so even an empty text
// yields one token.
class RawCursor final : public TokenCursor {
 public:
  explicit RawCursor(Token& token) : token_(token) {}
  bool advance() override {
    const bool has_token = pending_;
    pending_ = false;
    return has_token;
  }
  const Token& token() const override { return token_; }
  Token& edit_token() override { return token_; }

 private:
  Token& token_;
  bool pending_ = true;
};

// Non-ASCII text is rebuilt in spare because lowering can change a character's byte length: U+0130
// takes two bytes and becomes three. source views the old text, which must stay untouched until
// the swap.
void lowercase_token(Token& token, std::string& spare) {
  if (is_ascii(token.text)) {
    ascii_lowercase_in_place(token.text);
    return;
  }
  spare.clear();
  spare.reserve(50);
  const std::string_view source = token.text;
  for (size_t i = 0; i < source.size();) {
    const DecodedChar decoded = decode_utf8_at(source, i);
    append_lowercase(spare, decoded.code_point);
    i += decoded.length;
  }
  // The old text's storage becomes the next spare buffer.
  token.text.swap(spare);
}

// Simple tokenizer, then the long-token filter, then the lower-case filter. A word of one-byte
// characters is ASCII (an ill-formed byte, also one byte, is no word character), so it is lowered
// without a second look at its bytes.
class DefaultChainCursor final : public TokenCursor {
 public:
  DefaultChainCursor(std::string_view text, Token& token, std::string& spare, uint64_t limit)
      : spare_(spare), simple_(text, token), limit_(limit) {}

  // Loops until a token passes the limit, which is compared with the byte length before
  // lower-casing: at 40, a 39-letter word passes, while twenty two-byte letters are dropped.
  bool advance() override {
    while (simple_.advance()) {
      Token& token = simple_.edit_token();
      // Dropped tokens keep their positions, leaving a gap.
      if (token.text.size() >= limit_) continue;
      if (simple_.one_byte_chars()) {
        ascii_lowercase_in_place(token.text);
      } else {
        lowercase_token(token, spare_);
      }
      return true;
    }
    return false;
  }
  const Token& token() const override { return simple_.token(); }
  Token& edit_token() override { return simple_.edit_token(); }

 private:
  std::string& spare_;
  SimpleCursor simple_;
  uint64_t limit_;
};

// Lower-casing comes first because stem() takes lower-case words. Only the text changes here:
// "Running" becomes "run" but keeps offsets [0, 7).
class StemChainCursor final : public TokenCursor {
 public:
  StemChainCursor(std::string_view text, Token& token, std::string& lowercase_spare, uint64_t limit,
                  Stemmer& stemmer)
      : inner_(text, token, lowercase_spare, limit), stemmer_(stemmer) {}

  bool advance() override {
    if (!inner_.advance()) return false;
    Token& token = inner_.edit_token();
    stemmer_.stem(token.text, spare_);
    token.text.swap(spare_);
    return true;
  }
  const Token& token() const override { return inner_.token(); }
  Token& edit_token() override { return inner_.edit_token(); }

 private:
  std::string spare_;
  DefaultChainCursor inner_;
  Stemmer& stemmer_;
};

}  // namespace

std::unique_ptr<TokenCursor> RawTokenizer::tokenize(std::string_view text) {
  token_.reset();
  token_.offset_from = 0;
  token_.offset_to = text.size();
  // RawCursor does not increment the position, so the token's 0 is set here.
  token_.position = 0;
  token_.text.assign(text);
  return std::make_unique<RawCursor>(token_);
}

std::unique_ptr<Tokenizer> RawTokenizer::clone_boxed() const { return std::make_unique<RawTokenizer>(*this); }

std::unique_ptr<TokenCursor> WhitespaceTokenizer::tokenize(std::string_view text) {
  // Puts position back to all ones; without it a reused tokenizer would go on numbering from the
  // previous text.
  token_.reset();
  return std::make_unique<WhitespaceCursor>(text, token_);
}

std::unique_ptr<Tokenizer> WhitespaceTokenizer::clone_boxed() const {
  return std::make_unique<WhitespaceTokenizer>(*this);
}

std::unique_ptr<TokenCursor> SimpleTokenizer::tokenize(std::string_view text) {
  token_.reset();
  return std::make_unique<SimpleCursor>(text, token_);
}

std::unique_ptr<Tokenizer> SimpleTokenizer::clone_boxed() const { return std::make_unique<SimpleTokenizer>(*this); }

TextChainTokenizer::TextChainTokenizer(uint64_t length_limit) : length_limit_(length_limit) {}

TextChainTokenizer::TextChainTokenizer(uint64_t length_limit, StemmerLanguage language)
    : length_limit_(length_limit), stemmer_(std::make_unique<Stemmer>(language)) {}

std::unique_ptr<TokenCursor> TextChainTokenizer::tokenize(std::string_view text) {
  token_.reset();
  lowercase_spare_.clear();
  if (stemmer_ != nullptr) {
    return std::make_unique<StemChainCursor>(text, token_, lowercase_spare_, length_limit_, *stemmer_);
  }
  return std::make_unique<DefaultChainCursor>(text, token_, lowercase_spare_, length_limit_);
}

// The Stemmer pointer rules out the plain copy the other tokenizers use. A new stemmer is opened
// for the same language, so the two objects share no stemmer state, and the token and spare buffer
// are copied.
std::unique_ptr<Tokenizer> TextChainTokenizer::clone_boxed() const {
  auto copy = stemmer_ != nullptr ? std::make_unique<TextChainTokenizer>(length_limit_, stemmer_->language())
                                  : std::make_unique<TextChainTokenizer>(length_limit_);
  copy->token_ = token_;
  copy->lowercase_spare_ = lowercase_spare_;
  return copy;
}

}  // namespace trovex
