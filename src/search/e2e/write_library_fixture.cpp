// Writes the end-to-end test's library into a resource folder: a small prebuilt index with sermon
// title records, sermon paragraphs and Bible verses, and one sermon file.
// Usage: write_library_fixture <resource folder>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "search/testing/library_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write_library_fixture <resource folder>\n";
    return 2;
  }
  namespace fs = std::filesystem;
  using namespace lumenark::search::testing;
  const fs::path resources = argv[1];
  write_library_index(resources / "prebuilt_index" / "search_index_v1",
                      {{title_record("47-0412", "47-0412", "Faith Is The Substance"),
                        title_record("47-0412", "47-0412", "Faith Substance"),
                        paragraph("47-0412-1", "47-0412", "Faith Is The Substance", "Faith and hope abide grace", "E-1"),
                        paragraph("47-0412-2", "47-0412", "Faith Is The Substance", "Faith is the hope of grace", "E-2")},
                       {paragraph("53-0609-1", "53-0609", "Grace Abounding", "Love one another as grace gives"),
                        verse("B-1", "John 3:16", "For God so loved the world that he gave grace"),
                        verse("B-2", "1 Cor 13:13", "And now abideth faith hope charity")}});
  fs::create_directories(resources / "themessage");
  std::ofstream(resources / "themessage" / "47-0412.json")
      << R"({"id":"47-0412","title":"Faith Is The Substance","sermonCode":"47-0412","location":"Oakland CA",)"
      << R"("content":[{"type":"p","text":"Faith and hope abide grace","ref":"E-1"}]})";
  return 0;
}
