// FstError: why an FST could not be opened or a key could not be inserted into the builder, with
// its fixed texts. FstResult<T> carries a value or an FstError. Plain values; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "trovex-common/basic_result.h"
#include "trovex-common/io_error.h"

namespace trovex::fst {

enum class FstErrorKind : uint8_t { Io, Version, Format, DuplicateKey, OutOfOrder, WrongType, Utf8 };

class FstError {
 public:
  static FstError version(uint64_t expected, uint64_t got);
  static FstError format();
  static FstError duplicate_key(std::span<const uint8_t> got);
  static FstError out_of_order(std::span<const uint8_t> previous, std::span<const uint8_t> got);
  static FstError wrong_type(uint64_t expected, uint64_t got);
  static FstError io(const IoError& error);

  FstErrorKind kind() const { return kind_; }
  // "Error inserting duplicate key: a." and the like.
  const std::string& display() const { return text_; }

 private:
  FstError(FstErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  FstErrorKind kind_;
  std::string text_;
};

// A key as error texts print it: its text when it is UTF-8, else its bytes as "[255, 1]".
std::string fst_key_text(std::span<const uint8_t> key);

template <typename T>
using FstResult = BasicResult<T, FstError>;
using FstStatus = FstResult<void>;

}  // namespace trovex::fst
