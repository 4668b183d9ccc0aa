// Stemmer: one Snowball stemmer instance (libstemmer). The library's stemmer objects keep their
// result in internal storage, so an instance belongs to one thread; copies make a new instance.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct sb_stemmer;

namespace trovex {

// The index of the algorithm in the stemmer's list of languages; only English is used.
enum class StemmerLanguage : uint8_t {
  English = 3,
};

class Stemmer {
 public:
  explicit Stemmer(StemmerLanguage language);
  ~Stemmer();
  Stemmer(const Stemmer& other) : Stemmer(other.language_) {}
  Stemmer& operator=(const Stemmer&) = delete;

  StemmerLanguage language() const { return language_; }

  // Writes the stem of `word` (lower-case UTF-8) into `out`, replacing its contents. Without a
  // working stemmer (the library could not allocate one) the word is copied unchanged.
  void stem(std::string_view word, std::string& out);

 private:
  StemmerLanguage language_;
  sb_stemmer* stemmer_;
};

}  // namespace trovex
