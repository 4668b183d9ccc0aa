/*
 * Builds a search index on disk out of invented text, the same on each run with one standard
 * library. Documents are drawn one after another from a single random stream, so adding or moving
 * a draw changes the text after it. Title and body go to the segment as running text, while the
 * other fields are collected as whole values and added as terms once the segment's documents are
 * done. Finished segments gather in a fixture, which is written once at the end, and its files are
 * then moved into the target folder.
 */
#include "synthetic_text_library.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>

#include "trovex/testing/index_fixture.h"
#include "trovex/testing/installed_schema.h"
#include "trovex/testing/segment_writer.h"

namespace lumenark::bench {
namespace fs = std::filesystem;

// Writes rank + 20 in base 20, lowest digit first, one syllable a digit. Rank 25 gives 45, digits
// 5 and 2, so "sami". The syllables all have two letters, so different ranks give different words,
// and none can be "lord" or "grace".
std::string vocabulary_word(std::size_t rank) {
  static const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "be", "da",
                                           "fe", "go", "hu", "ji", "po", "ze", "ar", "el", "in", "um"};
  std::string word;
  std::size_t n = rank + 20;  // at least two syllables
  while (n > 0) {
    word += kSyllables[n % 20];
    n /= 20;
  }
  return word;
}

namespace {

// Fields of the installed schema.
enum : uint32_t { kTitle = 0, kTitleRaw, kBody, kSource, kId, kCode, kLocation, kDocType, kParagraphRef };

}  // namespace

void write_synthetic_text_library(const fs::path& folder) {
  trovex::testing::IndexFixture fixture;
  fixture.schema_json(trovex::testing::installed_schema_json());
  std::mt19937_64 random(20261226);
  // Zipf over the vocabulary (s = 1), by inverse transform on the cumulative weights.
  std::vector<double> cumulative(kVocabularySize);
  double total = 0;
  // The sums start 1, 1.5, 1.83, and rank r owns the stretch of width 1 / (r + 1) that ends at its
  // sum, so a draw of 1.2 picks rank 1.
  for (std::size_t r = 0; r < kVocabularySize; ++r) cumulative[r] = total += 1.0 / static_cast<double>(r + 1);
  std::uniform_real_distribution<double> unit(0.0, total);
  std::uniform_int_distribution<int> length(12, 48);
  std::uniform_int_distribution<int> percent(0, 99);

  const std::vector<uint32_t> sizes = trovex::testing::synthetic_library_segment_sizes();
  uint64_t serial = 0;
  for (uint32_t ordinal = 0; ordinal < sizes.size(); ++ordinal) {
    const uint32_t max_doc = sizes[ordinal];
    char id[33];
    std::snprintf(id, sizeof(id), "%032x", 0x5e700000u + ordinal);
    trovex::testing::WholeSegment segment(id, max_doc);
    for (uint32_t f : {kSource, kId, kCode, kLocation, kDocType, kParagraphRef, kTitleRaw}) {
      segment.field_record(f, trovex::RecordLevel::Basic);
    }
    std::map<uint32_t, std::map<std::string, std::vector<uint32_t>>> raw;
    for (uint32_t doc = 0; doc < max_doc; ++doc, ++serial) {
      // One verse in eleven, one title record in three hundred, the rest sermon paragraphs.
      const bool bible = serial % 11 == 5;
      // Verses win: serial 907 is 7 modulo 300 but also 5 modulo 11, so it stays a verse.
      const bool title_record = !bible && serial % 300 == 7;
      const std::string sermon = "s" + std::to_string(serial / 270);
      std::string body;
      if (!title_record) {
        const int words = length(random);
        const int lord_at = percent(random) < 95 ? static_cast<int>(random() % words) : -1;
        const bool grace = percent(random) < 10;
        for (int w = 0; w < words; ++w) {
          std::string word;
          if (w == lord_at) {
            word = "lord";
          } else {
            // The draw never exceeds the last sum, so lower_bound always finds an entry.
            const double u = unit(random);
            word = vocabulary_word(std::lower_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin());
          }
          body += (body.empty() ? "" : " ") + word;
        }
        if (grace) body += " grace";
      }
      const std::string title = "title " + vocabulary_word(serial / 270 % kVocabularySize) + " " + sermon;
      const std::string doc_id = bible ? "B" + std::to_string(serial) : title_record ? sermon : sermon + "-" + std::to_string(doc);
      const std::string source = bible ? "Bible" : "Message";
      const std::string code = bible ? "" : sermon;
      const std::string location = bible ? "Book " + std::to_string(serial % 66) : "Jeffersonville IN";
      const std::string doc_type = title_record ? "metadata" : "content";
      const std::string ref = bible || title_record ? "" : "E-" + std::to_string(doc % 270);
      segment.add_text(kTitle, doc, title);
      if (!body.empty()) segment.add_text(kBody, doc, body);
      for (const auto& [field, value] : std::vector<std::pair<uint32_t, std::string>>{
               {kTitleRaw, title}, {kSource, source}, {kId, doc_id}, {kCode, code},
               {kLocation, location}, {kDocType, doc_type}, {kParagraphRef, ref}}) {
        // Empty values, such as a verse's code, get no term, though store_document below still
        // receives them. Documents come in rising order, so each list is sorted and without
        // repeats.
        if (!value.empty()) raw[field][value].push_back(doc);
      }
      segment.store_document(doc, {{kTitle, title}, {kTitleRaw, title}, {kBody, body}, {kSource, source},
                                   {kId, doc_id}, {kCode, code}, {kLocation, location}, {kDocType, doc_type},
                                   {kParagraphRef, ref}});
    }
    for (auto& [field, terms] : raw) {
      for (auto& [text, docs] : terms) segment.add_term(field, text, docs);
    }
    // Of 16 segments, ordinals 1, 5, 9 and 13 lose their first, middle and last documents.
    if (ordinal % 4 == 1) segment.delete_docs({0, max_doc / 2, max_doc - 1}, 7 + ordinal);
    fixture.add_segment(segment.build());
    std::cerr << "segment " << ordinal << " (" << max_doc << " documents) built\n";
  }
  fixture.write();
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(fixture.path())) {
    // A rename cannot cross file systems, so the folder must lie on the same one as the fixture;
    // otherwise this throws.
    fs::rename(entry.path(), folder / entry.path().filename());
  }
}

}  // namespace lumenark::bench
