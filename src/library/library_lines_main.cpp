// lumenark-library-lines: the sample library's documents as JSON lines for lumenark-index-builder,
// from the printed King James Bible and a folder of sermon files.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "library/library_lines.h"

namespace {

constexpr const char* kUsage = "usage: lumenark-library-lines --bible KJV_TEXT --sermons FOLDER --out FILE\n";

// Returns the exit status so that main can end with `return fail(...)`: 1 for a failed run,
// against 2 for wrong usage.
int fail(const std::string& message) {
  std::cerr << "lumenark-library-lines: " << message << "\n";
  return 1;
}

// Success is judged by the input stream, because inserting an empty buffer sets the fail bit on
// `all`. An empty file therefore reads as success with empty text.
bool read_file(const std::filesystem::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  std::string bible, sermons, out;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--bible") bible = argv[i + 1];
    else if (flag == "--sermons") sermons = argv[i + 1];
    else if (flag == "--out") out = argv[i + 1];
  }
  // argc is 7 for the program name and three flag-value pairs. With exactly three pairs, an
  // unknown or repeated flag leaves one of the paths empty, so it ends here too.
  if (bible.empty() || sermons.empty() || out.empty() || argc != 7) {
    std::cerr << kUsage;
    return 2;
  }
  std::vector<lumenark::library::LibraryDocument> documents;

  // Sermons first, each file in name order, then the Bible in its own order.
  std::vector<std::filesystem::path> files;
  std::error_code error;
  // With an error code, a folder that cannot be opened gives an end iterator: the loop does
  // nothing and the check after it reports the cause.
  for (const auto& entry : std::filesystem::directory_iterator(sermons, error)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  if (error) return fail("cannot list " + sermons + ": " + error.message());
  // Directory order is unspecified; sorting makes the output order repeatable.
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::string text;
    if (!read_file(path, text)) return fail("cannot read " + path.string() + ": " + std::strerror(errno));
    auto sermon = lumenark::library::sermon_documents(text, path.stem().string());
    if (!sermon.ok()) return fail(path.string() + ": " + sermon.error().message);
    documents.insert(documents.end(), sermon.value().begin(), sermon.value().end());
  }
  std::string text;
  if (!read_file(bible, text)) return fail("cannot read " + bible + ": " + std::strerror(errno));
  auto verses = lumenark::library::bible_documents(text);
  if (!verses.ok()) return fail(bible + ": " + verses.error().message);
  documents.insert(documents.end(), verses.value().begin(), verses.value().end());

  // Opened only after all inputs were accepted, so a refused sermon or Bible leaves an earlier
  // output file as it was.
  std::ofstream lines(out, std::ios::binary | std::ios::trunc);
  for (const auto& document : documents) lines << lumenark::library::library_document_json(document) << '\n';
  // Closing flushes the buffer, so the test that follows also catches a write that fails only at
  // the end.
  lines.close();
  if (!lines) return fail("cannot write " + out);
  std::cout << "lumenark-library-lines: " << files.size() << " sermons and " << verses.value().size()
            << " verses\n";
  return 0;
}
