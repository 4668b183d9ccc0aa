/*
 * Decodes integers, byte runs and VInts by moving pos_ from begin_ towards end_. Fixed-width reads
 * and skip compare the request with the bytes left before they move, so a failed call leaves the
 * cursor in place. read_owned and read_sub_reader rely on skip for that check, while the VInt
 * reads work on a separate span and take over its progress on success.
 */
#include "trovex-common/byte_reader.h"

#include <cstring>

#include "trovex-common/fatal.h"
#include "trovex-common/vint.h"

namespace trovex {

EngineError unexpected_eof() { return EngineError::io(IoErrorKind::UnexpectedEof, kUnexpectedEofText); }

ByteReader::ByteReader(OwnedBytes bytes)
    : owner_(bytes), begin_(bytes.data()), pos_(bytes.data()), end_(bytes.data() + bytes.len()) {}

ByteReader::ByteReader(std::span<const uint8_t> bytes)
    : begin_(bytes.data()), pos_(bytes.data()), end_(bytes.data() + bytes.size()) {}

template <typename T>
Result<T> ByteReader::read_le() {
  if (remaining() < sizeof(T)) return unexpected_eof();
  T value = 0;
  // Byte i lands at bit 8 * i whatever the host's byte order: 02 03 gives 0x0302.
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(pos_[i]) << (8 * i));
  pos_ += sizeof(T);
  return value;
}

Result<uint8_t> ByteReader::read_u8() { return read_le<uint8_t>(); }
Result<uint16_t> ByteReader::read_u16_le() { return read_le<uint16_t>(); }
Result<uint32_t> ByteReader::read_u32_le() { return read_le<uint32_t>(); }
Result<uint64_t> ByteReader::read_u64_le() { return read_le<uint64_t>(); }

Result<uint32_t> ByteReader::read_u32_be() {
  TROVEX_ASSIGN_OR_RETURN(const uint32_t le, read_u32_le());
  // The four bytes 04 05 06 07 arrive as 0x07060504 and swap to 0x04050607.
  return __builtin_bswap32(le);
}

Result<uint64_t> ByteReader::read_u64_be() {
  TROVEX_ASSIGN_OR_RETURN(const uint64_t le, read_u64_le());
  return __builtin_bswap64(le);
}

Result<std::span<const uint8_t>> ByteReader::read_bytes(uint64_t n) {
  if (remaining() < n) return unexpected_eof();
  std::span<const uint8_t> bytes(pos_, static_cast<size_t>(n));
  pos_ += n;
  return bytes;
}

Result<OwnedBytes> ByteReader::read_owned(uint64_t n) {
  if (!owner_) fatal("ByteReader::read_owned needs a reader built from OwnedBytes");
  // Measured from the owner's start, not from begin_, because a sub-reader begins partway through
  // the owner's bytes. It must be taken before skip moves pos_.
  const uint64_t offset = pos_ - owner_->data();
  TROVEX_RETURN_IF_ERROR(skip(n));
  return owner_->slice(offset, offset + n);
}

Result<ByteReader> ByteReader::read_sub_reader(uint64_t n) {
  const uint8_t* start = pos_;
  TROVEX_RETURN_IF_ERROR(skip(n));
  // Passing the owner on lets the sub-reader serve read_owned too; a borrowed reader passes none,
  // so its sub-readers refuse as well.
  return ByteReader(owner_, start, start + n);
}

Status ByteReader::skip(uint64_t n) {
  if (remaining() < n) return unexpected_eof();
  pos_ += n;
  return ok_status();
}

Status ByteReader::seek(uint64_t position) {
  if (position > size()) return unexpected_eof();
  pos_ = begin_ + position;
  return ok_status();
}

Result<uint64_t> ByteReader::read_vint_u64() {
  std::span<const uint8_t> cursor = rest();
  TROVEX_ASSIGN_OR_RETURN(const uint64_t value, vint_read_u64(cursor));
  // The cursor span now holds just the unread tail, so the difference in length is the size of the
  // VInt.
  pos_ += remaining() - cursor.size();
  return value;
}

Result<uint32_t> ByteReader::read_vint_u32() {
  std::span<const uint8_t> cursor = rest();
  TROVEX_ASSIGN_OR_RETURN(const uint32_t value, vint_read_u32_checked(cursor));
  pos_ += remaining() - cursor.size();
  return value;
}

Status ByteReader::require_elements(uint64_t count, uint64_t min_element_bytes) {
  if (min_element_bytes == 0) return ok_status();
  // Dividing avoids the overflow that count * min_element_bytes could hit. With 16 bytes left and
  // 8 per element, 2 passes and 3 fails.
  if (count > remaining() / min_element_bytes) return unexpected_eof();
  return ok_status();
}

}  // namespace trovex
