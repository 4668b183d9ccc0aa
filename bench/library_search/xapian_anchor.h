// Xapian as the library search benchmark's anchor: the same documents and words, searched in the
// shape of our sermon-content query (every word ANDed in bodies, a starred word as the words it
// begins, the phrase clauses as OP_AND_MAYBE with their boosts, required in exact mode, the two
// filters doc_type "content" and source "Message" as boolean terms), top 50 by BM25 with an exact
// count. Used only here, never by the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "trovex/builder/index_builder.h"

namespace lumenark::bench {

// Writes the database into `folder`: each document's body words (the body field's tokenizer) with
// their positions, and "XT" + doc_type and "XS" + source as boolean terms.
void write_xapian_database(const std::vector<trovex::builder::LibraryDocument>& documents,
                           const std::filesystem::path& folder);

class XapianAnchor {
 public:
  explicit XapianAnchor(const std::filesystem::path& folder);
  ~XapianAnchor();

  struct Found {
    std::vector<uint32_t> docids;  // best first
    uint64_t count = 0;
  };
  Found search(const std::string& query, bool exact);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lumenark::bench
