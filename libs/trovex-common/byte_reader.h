// ByteReader: the one bounds-checked cursor every engine decoder reads file bytes through. It
// knows where its bytes end; every read past that end answers an error instead of touching memory
// beyond it, and lengths read from a file are checked against what is left before anything is
// allocated for them. A reader is a small single-thread value; the bytes it views are immutable.
//
// End of data is IoError UnexpectedEof "failed to fill whole buffer", the form the readers one
// level up turn into DataCorruption naming the damaged structure. Integers are little-endian
// unless the name says _be.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "trovex-common/owned_bytes.h"
#include "trovex-common/result.h"

namespace trovex {

inline constexpr const char* kUnexpectedEofText = "failed to fill whole buffer";

// The error every short read answers.
EngineError unexpected_eof();

class ByteReader {
 public:
  // Reads over `bytes` and keeps their owner alive; read_owned() hands out shared sub-views.
  explicit ByteReader(OwnedBytes bytes);
  // Reads over memory the caller keeps alive for the reader's lifetime; read_owned() is refused.
  explicit ByteReader(std::span<const uint8_t> bytes);

  uint64_t size() const { return end_ - begin_; }
  uint64_t position() const { return pos_ - begin_; }
  uint64_t remaining() const { return end_ - pos_; }
  bool at_end() const { return pos_ == end_; }
  // The unread bytes (the cursor does not move).
  std::span<const uint8_t> rest() const { return {pos_, static_cast<size_t>(remaining())}; }

  Result<uint8_t> read_u8();
  Result<uint16_t> read_u16_le();
  Result<uint32_t> read_u32_le();
  Result<uint64_t> read_u64_le();
  Result<uint32_t> read_u32_be();
  Result<uint64_t> read_u64_be();

  // The next n bytes as a view into the reader's memory.
  Result<std::span<const uint8_t>> read_bytes(uint64_t n);
  // The next n bytes as OwnedBytes sharing the owner. REQUIRES: built from OwnedBytes (fatal
  // otherwise: a programming error).
  Result<OwnedBytes> read_owned(uint64_t n);
  // A reader over the next n bytes, which this one skips.
  Result<ByteReader> read_sub_reader(uint64_t n);
  Status skip(uint64_t n);
  // Moves to an absolute position within the bytes (position == size() is allowed).
  Status seek(uint64_t position);

  // Checked VInts: "Reach end of buffer while reading VInt" and "Corrupted data. Invalid VInt 32"
  // (both IoError InvalidData) on malformed input. The cursor does not move on failure.
  Result<uint64_t> read_vint_u64();
  Result<uint32_t> read_vint_u32();

  // Succeeds when at least `count` elements of at least `min_element_bytes` bytes each could
  // still follow; UnexpectedEof otherwise. Call it before sizing a container from a count read
  // from the file, so a damaged count never drives a huge allocation.
  Status require_elements(uint64_t count, uint64_t min_element_bytes);

 private:
  ByteReader(std::optional<OwnedBytes> owner, const uint8_t* begin, const uint8_t* end)
      : owner_(std::move(owner)), begin_(begin), pos_(begin), end_(end) {}
  template <typename T>
  Result<T> read_le();

  std::optional<OwnedBytes> owner_;
  const uint8_t* begin_;
  const uint8_t* pos_;
  const uint8_t* end_;
};

}  // namespace trovex
