// Token, TokenCursor and Tokenizer: the text-analysis interfaces. A Tokenizer object owns its
// Token and scratch buffers; tokenize() hands out a cursor that borrows the object, so one object
// serves one cursor at a time and belongs to one thread. Tokens are reused from one advance() to
// the next, so their storage grows once.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace trovex {

struct Token {
  // Byte offsets into the analysed text: [offset_from, offset_to), on character boundaries.
  uint64_t offset_from = 0;
  uint64_t offset_to = 0;
  // Place in the sequence; all ones in the reset state so that the first increment gives 0.
  uint64_t position = std::numeric_limits<uint64_t>::max();
  std::string text;
  uint64_t position_length = 1;

  // Back to the reset state, keeping the text's storage.
  void reset() {
    offset_from = 0;
    offset_to = 0;
    position = std::numeric_limits<uint64_t>::max();
    text.clear();
    position_length = 1;
  }

  friend bool operator==(const Token&, const Token&) = default;
};

class TokenCursor {
 public:
  virtual ~TokenCursor() = default;

  // Moves to the next token; false when there is none, and on every later call.
  virtual bool advance() = 0;
  // REQUIRES: the last advance() returned true.
  virtual const Token& token() const = 0;
  virtual Token& edit_token() = 0;

  // advance(), then the current token, or null at the end.
  const Token* next() { return advance() ? &token() : nullptr; }
  // Hands every remaining token to `sink`, in order.
  void for_each_token(const std::function<void(const Token&)>& sink) {
    while (advance()) sink(token());
  }
};

class Tokenizer {
 public:
  virtual ~Tokenizer() = default;

  // Resets the object's token and buffers and answers a cursor over `text`. The cursor borrows
  // this object and `text`; both must outlive it.
  virtual std::unique_ptr<TokenCursor> tokenize(std::string_view text) = 0;
  // A deep copy: token, limits, buffers and stemmer state.
  virtual std::unique_ptr<Tokenizer> clone_boxed() const = 0;
};

}  // namespace trovex
