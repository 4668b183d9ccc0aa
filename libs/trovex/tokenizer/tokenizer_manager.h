// TokenizerChain (one boxed Tokenizer, deep-copied on copy) and TokenizerManager, a shared
// registry from names to chains. Copies of a manager share one registry; any thread may call
// register_tokenizer() and get(), which take the registry's writer and reader lock. Chains that
// get() hands out are private copies for one caller.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "trovex/tokenizer/token.h"

namespace trovex {

class TokenizerChain {
 public:
  // REQUIRES: tokenizer != nullptr.
  explicit TokenizerChain(std::unique_ptr<Tokenizer> tokenizer) : tokenizer_(std::move(tokenizer)) {}
  TokenizerChain(const TokenizerChain& other) : tokenizer_(other.tokenizer_->clone_boxed()) {}
  TokenizerChain& operator=(const TokenizerChain& other) {
    if (this != &other) tokenizer_ = other.tokenizer_->clone_boxed();
    return *this;
  }
  TokenizerChain(TokenizerChain&&) noexcept = default;
  TokenizerChain& operator=(TokenizerChain&&) noexcept = default;

  // A cursor over `text` that borrows this chain; one cursor at a time.
  std::unique_ptr<TokenCursor> tokenize(std::string_view text) { return tokenizer_->tokenize(text); }
  Tokenizer& tokenizer() { return *tokenizer_; }

 private:
  std::unique_ptr<Tokenizer> tokenizer_;
};

class TokenizerManager {
 public:
  // A new registry holding, registered in this order, "raw", "default", "en_stem" and
  // "whitespace".
  TokenizerManager();

  // Registers `chain` under `name`, replacing a chain already registered there.
  void register_tokenizer(std::string_view name, TokenizerChain chain);
  // A copy of the chain registered under `name`, or none.
  std::optional<TokenizerChain> get(std::string_view name) const;

 private:
  struct Registry {
    mutable std::shared_mutex lock;
    std::unordered_map<std::string, TokenizerChain> chains;  // guarded by lock
  };
  std::shared_ptr<Registry> registry_;
};

inline std::optional<TokenizerChain> tokenizer_manager_get(const TokenizerManager& manager, std::string_view name) {
  return manager.get(name);
}

}  // namespace trovex
