/*
 * Fills a lock-guarded map with the built-in chains and serves lookups from it. Registration
 * stores a chain under the writer lock; a lookup deep-copies one out under the reader lock, so
 * callers tokenize without holding it.
 */
#include "trovex/tokenizer/tokenizer_manager.h"

#include <mutex>

#include "trovex/tokenizer/tokenizers.h"

namespace trovex {

TokenizerManager::TokenizerManager() : registry_(std::make_shared<Registry>()) {
  register_tokenizer("raw", TokenizerChain(std::make_unique<RawTokenizer>()));
  register_tokenizer("default", TokenizerChain(std::make_unique<TextChainTokenizer>(kDefaultTokenLengthLimit)));
  register_tokenizer("en_stem", TokenizerChain(std::make_unique<TextChainTokenizer>(kDefaultTokenLengthLimit,
                                                                                     StemmerLanguage::English)));
  register_tokenizer("whitespace", TokenizerChain(std::make_unique<WhitespaceTokenizer>()));
}

void TokenizerManager::register_tokenizer(std::string_view name, TokenizerChain chain) {
  std::unique_lock guard(registry_->lock);
  registry_->chains.insert_or_assign(std::string(name), std::move(chain));
}

std::optional<TokenizerChain> TokenizerManager::get(std::string_view name) const {
  std::shared_lock guard(registry_->lock);
  const auto it = registry_->chains.find(std::string(name));
  if (it == registry_->chains.end()) return std::nullopt;
  // Converting to the optional copies the chain through clone_boxed() while the guard is still
  // held, so a concurrent replacement cannot destroy the source midway.
  return it->second;
}

}  // namespace trovex
