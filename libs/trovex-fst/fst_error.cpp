/*
 * Builds the fixed error texts at the moment of failure, so an FstError owns its message and does
 * not depend on the key spans it was made from. The insertion errors pass their keys through
 * fst_key_text.
 */
#include "trovex-fst/fst_error.h"

#include <string_view>

#include "trovex-common/utf8.h"

namespace trovex::fst {

// The check covers the key as a whole: one invalid byte turns all of it into numbers. Text is
// copied without quotes or escapes, so control characters reach the message unchanged.
std::string fst_key_text(std::span<const uint8_t> key) {
  std::string_view text(reinterpret_cast<const char*>(key.data()), key.size());
  if (is_valid_utf8(text)) return std::string(text);
  std::string list = "[";
  for (size_t i = 0; i < key.size(); ++i) {
    if (i > 0) list += ", ";
    list += std::to_string(key[i]);
  }
  return list + "]";
}

FstError FstError::version(uint64_t expected, uint64_t got) {
  return FstError(FstErrorKind::Version,
                  "Error opening FST: expected API version " + std::to_string(expected) + ", got API version " +
                      std::to_string(got) +
                      ".\nEither the data is not an FST, or it was written by a different version of the FST "
                      "library; read it with a matching library version, or write the FST again.");
}

FstError FstError::format() {
  return FstError(FstErrorKind::Format,
                  "Error opening FST: An unknown error occurred. This usually means you're trying\n"
                  "to read data that isn't actually an encoded FST.");
}

FstError FstError::duplicate_key(std::span<const uint8_t> got) {
  return FstError(FstErrorKind::DuplicateKey, "Error inserting duplicate key: " + fst_key_text(got) + ".");
}

// The parameters take the previous key first, but the text names the refused key first; swapping
// the arguments would still compile.
FstError FstError::out_of_order(std::span<const uint8_t> previous, std::span<const uint8_t> got) {
  return FstError(FstErrorKind::OutOfOrder, "Error inserting out-of-order key: " + fst_key_text(got) +
                                                ". (Previous key was " + fst_key_text(previous) +
                                                ".) Keys must be\ninserted in lexicographic order.");
}

FstError FstError::wrong_type(uint64_t expected, uint64_t got) {
  return FstError(FstErrorKind::WrongType, "Error opening FST: expected type " + std::to_string(expected) +
                                               ", got type " + std::to_string(got) + ".");
}

// Only the text of the I/O error is kept.
FstError FstError::io(const IoError& error) { return FstError(FstErrorKind::Io, error.display()); }

}  // namespace trovex::fst
