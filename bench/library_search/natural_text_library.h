// A library of natural text for the search benchmark, made from the King James Bible as Debian's
// bible-kjv prints it, mapped onto the nine fields as the sample library maps its texts
// (src/library/library_lines.h): the 31,102 verses, 1,201 sermon title records and 325,252 sermon
// paragraphs, each a run of 1-5 consecutive verses, so words keep their real Zipfian spread and
// common pairs match hundreds of thousands of paragraphs. Deterministic. Single-threaded.
//
// Also the queries drawn from the same text, in the benchmark's nine classes (see
// write_natural_queries), and a Xapian database of the same documents as the benchmark's anchor.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "trovex/builder/index_builder.h"

namespace lumenark::bench {

// The Bible as `bible -l10000 gen1:1-rev22:21` prints it. Throws std::runtime_error when
// bible-kjv is missing or prints too little.
std::string print_bible_text();

// The documents: verses first, then each sermon's title record and its paragraphs.
std::vector<trovex::builder::LibraryDocument> natural_library_documents(const std::string& bible_text);

// Writes `queries` lines "class<TAB>query": rare (one word of one to three verses), common (each
// of the 30 commonest words), two, three, four (consecutive words of a verse), exact2, exact3
// (the same, searched as exact), prefix3 (three consecutive words, the last cut to its first four
// letters and starred) and prefix2 (two letters of a word and a star); 100 queries a class, 30 for
// the common words.
void write_natural_queries(const std::string& bible_text, const std::filesystem::path& file);

// Writes FOLDER/index (our index, 16 segments), FOLDER/xapian (the anchor's database: every
// document's body words with positions and its doc_type and source as boolean terms) and
// FOLDER/queries.tsv. FOLDER must not exist yet or be empty.
void write_natural_library(const std::filesystem::path& folder);

}  // namespace lumenark::bench
