// Facet: a hierarchical path such as /europe/france, held in its encoded form (the segments joined
// by 0x00 bytes, nothing before the first). Parsing from and writing its text form. Plain value
// and pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "trovex-common/basic_result.h"

namespace trovex {

struct Facet {
  std::string encoded;  // "" is the root facet "/"
  friend bool operator==(const Facet&, const Facet&) = default;
};

// Why a text is not a facet: a copy of the text.
struct FacetParseError {
  std::string text;
};

// "/a/b" -> "a\0b". A backslash makes the next character literal (also '/' and '\'); a trailing
// lone backslash is dropped. Fails on the empty text and on one not starting with '/'.
BasicResult<Facet, FacetParseError> facet_from_text(std::string_view text);

// The text form of an encoded facet: "/" before each segment, '\' before each '\' and '/'.
// The inverse of facet_from_text.
std::string facet_display(std::string_view encoded);
inline std::string facet_display(const Facet& facet) { return facet_display(facet.encoded); }

}  // namespace trovex
