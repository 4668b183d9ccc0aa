// A synthetic library shaped like the installed one for the search benchmark: the 16 segment sizes
// of the engine's synthetic library (357,555 documents), the installed schema, and documents with
// text: sermon title records, sermon paragraphs and Bible verses whose bodies are drawn from a
// Zipf-distributed vocabulary of made-up words, with "lord" in nearly every document and "grace" in
// one of ten. Deterministic. Single-threaded.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumenark::bench {

// The made-up word of rank `rank` (0 is the most frequent).
std::string vocabulary_word(std::size_t rank);
inline constexpr std::size_t kVocabularySize = 30000;

// Writes the library into `folder` (created; must not hold an index).
void write_synthetic_text_library(const std::filesystem::path& folder);

}  // namespace lumenark::bench
