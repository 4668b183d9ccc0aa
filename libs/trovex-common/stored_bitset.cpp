/*
 * Reads a bit set in place: four little-endian bytes give max_value, and the word bytes after them
 * are kept as a shared view. The checked open returns errors for the lengths that would stop the
 * plain one, also compares the words with max_value, and then calls the plain one to do the split.
 * Lookup, counting and intersection go byte by byte, so they need neither alignment nor a
 * little-endian host.
 */
#include "trovex-common/stored_bitset.h"

#include <cstring>
#include <string>
#include <vector>

#include "trovex-common/bit_count.h"
#include "trovex-common/fatal.h"
#include "trovex-common/stored_bitset_format.h"

namespace trovex {
namespace {

constexpr const char* kWordsNotWhole = "stored bit set words are not a multiple of 8 bytes";
constexpr const char* kWordsTooFew = "stored bit set words do not cover its max_value";

// Reads four bytes without a check, so callers must first ensure that many; the whole file's bytes
// serve as well as the split-off header.
uint32_t read_max_value(const OwnedBytes& header) {
  const uint8_t* p = header.data();
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

bool StoredBitset::contains(uint32_t d) const {
  // The limit is the stored bytes, not max_value, so a d past max_value but inside the last word
  // returns its stored bit. For example, d = 13 is bit 5 of byte 1.
  const uint64_t byte = d / 8;
  if (byte >= data_.len()) {
    fatal("stored bit set byte " + std::to_string(byte) + " out of range for " + std::to_string(data_.len()) +
          " bytes");
  }
  return (data_.data()[byte] >> (d % 8)) & 1;
}

uint64_t StoredBitset::count_ones() const {
  uint64_t count = 0;
  // Covers all the stored words, so bits set at or above max_value are counted too.
  for (uint64_t i = 0; i < data_.len(); ++i) count += trovex::count_ones(data_.data()[i]);
  return count;
}

StoredBitset stored_bitset_open(OwnedBytes bytes) {
  auto [header, words] = bytes.split(kStoredBitsetHeaderBytes);
  if (words.len() % kStoredBitsetWordBytes != 0) fatal(std::string("assertion failed: ") + kWordsNotWhole);
  return StoredBitset(std::move(words), read_max_value(header));
}

Result<StoredBitset> stored_bitset_open_checked(OwnedBytes bytes) {
  // Has to come first: the subtraction below would wrap on a shorter input, and the header read
  // needs these bytes.
  if (bytes.len() < kStoredBitsetHeaderBytes) return EngineError::data_corruption("mid > len");
  if ((bytes.len() - kStoredBitsetHeaderBytes) % kStoredBitsetWordBytes != 0) {
    return EngineError::data_corruption(kWordsNotWhole);
  }
  // Readers ask about every document below max_value; a damaged header must not send them past
  // the words.
  const uint64_t needed_bytes = (uint64_t{read_max_value(bytes)} + 63) / 64 * kStoredBitsetWordBytes;
  // A max_value of 65 needs (65 + 63) / 64 = 2 words, or 16 bytes. The sum is made in 64 bits so
  // that it cannot wrap near 2^32. Extra words are accepted.
  if (bytes.len() - kStoredBitsetHeaderBytes < needed_bytes) return EngineError::data_corruption(kWordsTooFew);
  return stored_bitset_open(std::move(bytes));
}

StoredBitset stored_bitset_intersect(const StoredBitset& a, const StoredBitset& b) {
  if (a.max_value() != b.max_value()) {
    fatal("assertion failed: stored bit sets differ in max_value (" + std::to_string(a.max_value()) +
          " != " + std::to_string(b.max_value()) + ")");
  }
  // Equal max_value does not imply equal length, because extra words pass on opening, and the loop
  // below indexes b by the length of a.
  if (a.data().len() != b.data().len()) {
    fatal("assertion failed: stored bit sets differ in byte length (" + std::to_string(a.data().len()) +
          " != " + std::to_string(b.data().len()) + ")");
  }
  std::vector<uint8_t> words(a.data().len());
  for (size_t i = 0; i < words.size(); ++i) words[i] = a.data().data()[i] & b.data().data()[i];
  return StoredBitset(OwnedBytes::from_vector(std::move(words)), a.max_value());
}

}  // namespace trovex
