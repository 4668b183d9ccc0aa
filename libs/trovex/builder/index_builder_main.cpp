// lumenark-index-builder: JSON lines of library documents to an index folder.
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "trovex/builder/index_builder.h"

namespace {

constexpr const char* kUsage =
    "usage: lumenark-index-builder [--segments N] INPUT OUTPUT\n"
    "  INPUT   JSON lines, one document a line, with the fields title, title_raw, body, source,\n"
    "          id, code, location, doc_type and paragraph_ref (strings; missing ones empty);\n"
    "          - reads standard input\n"
    "  OUTPUT  the index folder to write; it must be absent or empty\n"
    "  --segments N  the number of segments (default 1; fewer when there are fewer documents)\n";

// Answers exit status 1, for input or output that failed; a wrong command line exits with 2.
int fail(const std::string& message) {
  std::cerr << "lumenark-index-builder: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t segments = 1;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--segments") {
      // A missing number becomes an empty text, which from_chars refuses, so it ends in the same
      // message as a malformed one.
      const char* text = i + 1 < argc ? argv[++i] : "";
      const char* end = text + std::strlen(text);
      const auto [rest, error] = std::from_chars(text, end, segments);
      // from_chars stops at the first character that is no digit, so "4x" leaves rest short of
      // end; "-1" and numbers too large for 32 bits set the error. Zero parses, but
      // write_library_index needs at least 1.
      if (error != std::errc() || rest != end || segments == 0) {
        std::cerr << "lumenark-index-builder: --segments takes a whole number of at least 1\n" << kUsage;
        return 2;
      }
      continue;
    }
    // Whatever is not an option above counts as a path, so a mistyped option usually shows up as a
    // wrong number of paths.
    paths.push_back(arg);
  }
  if (paths.size() != 2) {
    std::cerr << kUsage;
    return 2;
  }

  // The error is a placeholder that both branches replace.
  trovex::builder::BuildResult<std::vector<trovex::builder::LibraryDocument>> documents =
      trovex::builder::BuildError{};
  if (paths[0] == "-") {
    documents = trovex::builder::read_library_lines(std::cin);
  } else {
    std::ifstream input(paths[0], std::ios::binary);
    if (!input) return fail("cannot open " + paths[0] + ": " + std::strerror(errno));
    documents = trovex::builder::read_library_lines(input);
  }
  if (!documents.ok()) return fail(paths[0] + ": " + documents.error().message);
  // The output is touched only after the whole input has been read, so a bad line leaves no folder
  // behind.
  const auto written = trovex::builder::write_library_index(documents.value(), segments, paths[1]);
  if (!written.ok()) return fail(written.error().message);
  std::cout << "lumenark-index-builder: " << documents.value().size() << " documents written to " << paths[1] << "\n";
  return 0;
}
