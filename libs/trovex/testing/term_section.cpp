/*
 * Feeds the terms to the dictionary builder in the map's ascending key order, stops the process on
 * a refused term, and appends the kind.
 */
#include "trovex/testing/term_section.h"

#include "trovex-common/fatal.h"
#include "trovex/termdict/term_dictionary.h"

namespace trovex::testing {

std::vector<uint8_t> term_section_bytes(const TermFixtureMap& terms, uint32_t kind) {
  TermDictionaryBuilder builder;
  for (const auto& [key, info] : terms) {
    fst::FstStatus status = builder.insert(key, info);
    if (!status.ok()) fatal(status.error().display());
  }
  std::vector<uint8_t> bytes = std::move(builder).finish();
  // Writes the kind lowest byte first.
  for (unsigned i = 0; i < kDictionaryKindBytes; ++i) bytes.push_back(static_cast<uint8_t>(kind >> (8 * i)));
  return bytes;
}

}  // namespace trovex::testing
