/*
 * Wraps a libstemmer handle opened for UTF-8: the constructor creates it, stem() runs it on one
 * word at a time and the destructor frees it.
 */
#include "trovex/tokenizer/stemmer.h"

#include <libstemmer.h>

namespace trovex {
namespace {

const char* algorithm_name(StemmerLanguage language) {
  switch (language) {
    case StemmerLanguage::English: return "english";
  }
  return "english";
}

}  // namespace

Stemmer::Stemmer(StemmerLanguage language)
    : language_(language), stemmer_(sb_stemmer_new(algorithm_name(language), "UTF_8")) {}

Stemmer::~Stemmer() {
  if (stemmer_ != nullptr) sb_stemmer_delete(stemmer_);
}

void Stemmer::stem(std::string_view word, std::string& out) {
  const sb_symbol* stemmed = nullptr;
  if (stemmer_ != nullptr) {
    stemmed = sb_stemmer_stem(stemmer_, reinterpret_cast<const sb_symbol*>(word.data()),
                              static_cast<int>(word.size()));
  }
  if (stemmed == nullptr) {
    out.assign(word);
    return;
  }
  // The result bytes belong to the stemmer and last until its next call, so they are copied out
  // here.
  out.assign(reinterpret_cast<const char*>(stemmed), static_cast<size_t>(sb_stemmer_length(stemmer_)));
}

}  // namespace trovex
