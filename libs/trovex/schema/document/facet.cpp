/*
 * Converts a facet between its slash-separated text and the NUL-joined encoded form; the parser
 * undoes the backslash escapes that the writer puts in.
 */
#include "trovex/schema/document/facet.h"

namespace trovex {

BasicResult<Facet, FacetParseError> facet_from_text(std::string_view text) {
  if (text.empty() || text.front() != '/') return FacetParseError{std::string(text)};
  // Byte by byte is enough: '/' and '\' never occur inside a multi-byte UTF-8 sequence.
  Facet facet;
  bool escaped = false;
  // Skipping the leading slash leaves "/a/b" with one separator; "/a/" ends in one, which gives an
  // empty last segment.
  for (const char c : text.substr(1)) {
    if (escaped) {
      facet.encoded.push_back(c);
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '/') {
      facet.encoded.push_back('\0');
    } else {
      facet.encoded.push_back(c);
    }
  }
  return facet;
}

std::string facet_display(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size() + 1);
  out.push_back('/');
  for (const char c : encoded) {
    if (c == '\0') {
      out.push_back('/');
    } else {
      if (c == '\\' || c == '/') out.push_back('\\');
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace trovex
