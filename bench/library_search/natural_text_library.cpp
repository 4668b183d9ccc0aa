/*
 * Builds a repeatable benchmark library from the text that the installed bible-kjv program prints.
 * The parsed verses become documents themselves and are also the stock from which sermon titles
 * and paragraphs are assembled at random. The same documents go to the index and to the Xapian
 * database, so both engines search equal content, and the query file is drawn from the same
 * verses. Fixed seeds drive the random choices, so adding, removing or reordering a draw changes
 * everything generated after it. Failures to get or parse the text, or to write the index, are
 * thrown as std::runtime_error.
 */
#include "natural_text_library.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "library/library_lines.h"
#include "trovex/tokenizer/tokenizers.h"
#include "xapian_anchor.h"

namespace lumenark::bench {
namespace fs = std::filesystem;
using trovex::builder::LibraryDocument;

namespace {

// Positions in LibraryDocument::values, left unscoped so that they index it directly; the order
// must match the layout of that array.
enum FieldSlot : size_t { kTitle, kTitleRaw, kBody, kSource, kId, kCode, kLocation, kDocType, kParagraphRef };

constexpr uint32_t kSermons = 1201;
constexpr uint32_t kParagraphs = 325252;
constexpr uint32_t kSegments = 16;

// Turns a parse error into an exception, so callers can use the result directly.
std::vector<LibraryDocument> verses_of(const std::string& bible_text) {
  auto verses = library::bible_documents(bible_text);
  if (!verses.ok()) throw std::runtime_error("the Bible text: " + verses.error().message);
  return std::move(verses).value();
}

// The words of a text as the body field's tokenizer makes them.
std::vector<std::string> words_of(trovex::Tokenizer& tokenizer, const std::string& text) {
  std::vector<std::string> words;
  std::unique_ptr<trovex::TokenCursor> cursor = tokenizer.tokenize(text);
  while (const trovex::Token* token = cursor->next()) words.push_back(token->text);
  return words;
}

// Accepts only a to z; an empty word, a digit, an apostrophe or a capital makes it false.
bool all_letters(const std::string& word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Words must not be empty, and the shift to a capital is ASCII arithmetic for a to z: "in the
// beginning" becomes "In The Beginning".
std::string title_case(const std::vector<std::string>& words) {
  std::string title;
  for (std::string word : words) {
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
    title += (title.empty() ? "" : " ") + word;
  }
  return title;
}

}  // namespace

// Tries the two install paths in turn and takes the first output that is complete: exit status 0
// and more than 1,000,000 bytes. Anything less moves on to the next path.
std::string print_bible_text() {
  const char* const commands[] = {"/usr/bin/bible -l10000 gen1:1-rev22:21 2>/dev/null",
                                  "/usr/games/bible -l10000 gen1:1-rev22:21 2>/dev/null"};
  for (const char* command : commands) {
    // The text before the first space is the program's path; the rest is arguments for the shell.
    if (!fs::exists(std::string(command).substr(0, std::string(command).find(' ')))) continue;
    FILE* pipe = popen(command, "r");
    if (pipe == nullptr) continue;
    std::string text;
    std::array<char, 65536> buffer;
    while (const size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) text.append(buffer.data(), n);
    if (pclose(pipe) == 0 && text.size() > 1000000) return text;
  }
  throw std::runtime_error("bible-kjv did not print the Bible (install bible-kjv and bible-kjv-text)");
}

// The result holds the verses first, then for each sermon one metadata document followed directly
// by its content paragraphs.
std::vector<LibraryDocument> natural_library_documents(const std::string& bible_text) {
  std::vector<LibraryDocument> documents = verses_of(bible_text);
  // A separate copy, because documents grows below: sampling from it would pick up generated
  // paragraphs, and references into it could dangle.
  const std::vector<LibraryDocument> verses = documents;
  trovex::TextChainTokenizer tokenizer;
  std::mt19937_64 random(20261227);
  std::uniform_int_distribution<size_t> any_verse(0, verses.size() - 1);
  std::uniform_int_distribution<int> run_length(1, 5);
  std::uniform_int_distribution<int> title_length(2, 6);
  static const char* const kLocations[] = {"Jeffersonville IN", "Phoenix AZ", "Chicago IL", "Tucson AZ",
                                           "Shreveport LA", "Dallas TX", "Los Angeles CA", "Tulsa OK"};
  documents.reserve(documents.size() + kSermons + kParagraphs);
  for (uint32_t sermon = 0; sermon < kSermons; ++sermon) {
    // A title from the opening words of some verse, a code in the shape of a date.
    std::vector<std::string> words = words_of(tokenizer, verses[any_verse(random)].values[kBody]);
    // The cap matters: growing the vector would add empty words, which title_case cannot take.
    words.resize(std::min<size_t>(words.size(), static_cast<size_t>(title_length(random))));
    char code[16];
    // Sermon 0 gives 47-0101M and sermon 300 gives 62-0421E. Year, month and letter together
    // repeat after 1,140 sermons, but the day has then moved by 20 modulo 28, so the 1,201 codes
    // are all distinct.
    std::snprintf(code, sizeof code, "%02u-%02u%02u%c", 47 + sermon % 19, 1 + sermon / 19 % 12, 1 + sermon % 28,
                  "MEABX"[sermon / 19 / 12 % 5]);
    LibraryDocument title;
    title.values[kTitle] = title_case(words);
    title.values[kTitleRaw] = title.values[kTitle];
    std::transform(title.values[kTitleRaw].begin(), title.values[kTitleRaw].end(), title.values[kTitleRaw].begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    title.values[kSource] = "Message";
    title.values[kId] = code;
    title.values[kCode] = code;
    title.values[kLocation] = kLocations[sermon % 8];
    title.values[kDocType] = "metadata";
    documents.push_back(title);
    // 325,252 paragraphs over 1,201 sermons: 270 each and one more for the first 982.
    const uint32_t paragraphs = kParagraphs / kSermons + (sermon < kParagraphs % kSermons ? 1 : 0);
    for (uint32_t p = 0; p < paragraphs; ++p) {
      // Starts from the sermon's metadata, so title, code and location are repeated in each
      // paragraph; only the raw title is emptied.
      LibraryDocument paragraph = title;
      paragraph.values[kTitleRaw].clear();
      const size_t first = any_verse(random);
      // A run of one to five consecutive verses, cut short at the last verse of the text.
      const size_t end = std::min(verses.size(), first + static_cast<size_t>(run_length(random)));
      std::string body;
      for (size_t v = first; v < end; ++v) body += (body.empty() ? "" : " ") + verses[v].values[kBody];
      paragraph.values[kBody] = std::move(body);
      paragraph.values[kDocType] = "content";
      paragraph.values[kParagraphRef] = "E-" + std::to_string(p + 1);
      documents.push_back(std::move(paragraph));
    }
  }
  return documents;
}

// Queries are made of tokenized words, not raw text, so they have the form the body tokenizer
// gives.
void write_natural_queries(const std::string& bible_text, const fs::path& file) {
  const std::vector<LibraryDocument> verses = verses_of(bible_text);
  trovex::TextChainTokenizer tokenizer;
  std::vector<std::vector<std::string>> verse_words;
  std::unordered_map<std::string, uint32_t> verse_count, word_count;
  for (const LibraryDocument& verse : verses) {
    verse_words.push_back(words_of(tokenizer, verse.values[kBody]));
    // A word three times in one verse adds 1 to verse_count but 3 to word_count.
    std::set<std::string> distinct(verse_words.back().begin(), verse_words.back().end());
    for (const std::string& w : distinct) ++verse_count[w];
    for (const std::string& w : verse_words.back()) ++word_count[w];
  }
  std::mt19937_64 random(20261228);
  std::uniform_int_distribution<size_t> any_verse(0, verses.size() - 1);
  std::ofstream out(file);
  std::set<std::string> seen;
  // Answers whether the line was new. Duplicates are refused within a class only; the same words
  // may serve both "two" and "exact2".
  const auto emit = [&](const std::string& klass, const std::string& query) {
    if (!seen.insert(klass + "\t" + query).second) return false;
    out << klass << '\t' << query << '\n';
    return true;
  };

  // Rare: words of one to three verses, in a fixed order, sampled.
  std::vector<std::string> rare;
  for (const auto& [word, count] : verse_count) {
    if (count <= 3 && all_letters(word) && word.size() >= 4) rare.push_back(word);
  }
  // The map's iteration order is unspecified, so without this sort the seeded shuffle could give a
  // different sample elsewhere.
  std::sort(rare.begin(), rare.end());
  std::shuffle(rare.begin(), rare.end(), random);
  for (size_t i = 0; i < 100 && i < rare.size(); ++i) emit("rare", rare[i]);

  std::vector<std::pair<uint32_t, std::string>> by_count;
  for (const auto& [word, count] : word_count) by_count.emplace_back(count, word);
  // Equal counts are ordered by word, which makes the cut at 30 definite.
  std::sort(by_count.begin(), by_count.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  for (size_t i = 0; i < 30 && i < by_count.size(); ++i) emit("common", by_count[i].second);

  // Runs of consecutive words of letters only from random verses.
  const auto run_of = [&](size_t n) {
    // Draws again until a verse is long enough and the run is all letters, so the text must
    // contain at least one such run of n words.
    while (true) {
      const std::vector<std::string>& words = verse_words[any_verse(random)];
      if (words.size() < n) continue;
      const size_t start = std::uniform_int_distribution<size_t>(0, words.size() - n)(random);
      std::vector<std::string> run(words.begin() + static_cast<std::ptrdiff_t>(start),
                                   words.begin() + static_cast<std::ptrdiff_t>(start + n));
      if (std::all_of(run.begin(), run.end(), all_letters)) return run;
    }
  };
  const auto joined = [](const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
  };
  const std::pair<const char*, size_t> runs[] = {{"two", 2}, {"three", 3}, {"four", 4}, {"exact2", 2}, {"exact3", 3}};
  for (const auto& [klass, n] : runs) {
    // Only new queries count, so each class ends with exactly 100; the text must offer that many
    // distinct runs.
    for (int made = 0; made < 100;) made += emit(klass, joined(run_of(n))) ? 1 : 0;
  }
  for (int made = 0; made < 100;) {
    std::vector<std::string> run = run_of(3);
    // The last word needs four letters to fill the prefix: "shepherd" becomes "shep*", and a
    // four-letter word keeps all its letters before the star.
    if (run[2].size() < 4) continue;
    run[2] = run[2].substr(0, 4) + "*";
    made += emit("prefix3", joined(run)) ? 1 : 0;
  }
  // Fewer than 100 distinct pairs of letters may begin words: tries are bounded.
  for (int made = 0, tries = 0; made < 100 && tries < 100000; ++tries) {
    const std::string word = run_of(1)[0];
    // Three letters at least, so the two-letter prefix is shorter than the word it came from:
    // "the" gives "th*".
    if (word.size() < 3) continue;
    made += emit("prefix2", word.substr(0, 2) + "*") ? 1 : 0;
  }
}

void write_natural_library(const fs::path& folder) {
  // Printed once and used for both documents and queries, so the queries' words come from verses
  // that were indexed.
  const std::string bible_text = print_bible_text();
  const std::vector<LibraryDocument> documents = natural_library_documents(bible_text);
  std::cerr << documents.size() << " documents\n";
  fs::create_directories(folder);
  auto written = trovex::builder::write_library_index(documents, kSegments, folder / "index");
  if (!written.ok()) throw std::runtime_error(written.error().message);
  std::cerr << "index written\n";
  write_xapian_database(documents, folder / "xapian");
  std::cerr << "xapian database written\n";
  write_natural_queries(bible_text, folder / "queries.tsv");
}

}  // namespace lumenark::bench
