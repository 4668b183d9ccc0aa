// Test fixture writer for a field's `.term` section: the terms' FST with ordinal outputs, their
// term info store, the store length, the dictionary version and the dictionary kind. The FST
// builder's output is the format's exact byte form, so the section is written with the engine's
// own dictionary builder. Put the result into a CompositeFileWriter section. Test-only.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "trovex/termdict/term_dictionary_format.h"
#include "trovex/termdict/term_info.h"

namespace trovex::testing {

// Keys are term value bytes (a text term's UTF-8 text); the map's order is their ordinal order.
using TermFixtureMap = std::map<std::vector<uint8_t>, TermInfo>;

std::vector<uint8_t> term_section_bytes(const TermFixtureMap& terms, uint32_t kind = kDictionaryKindFst);

}  // namespace trovex::testing
