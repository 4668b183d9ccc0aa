// Drives the checked forms of the byte codecs that file readers use (VInt, the byte cursor, the
// stored bit set and the bit unpacker) with arbitrary bytes. Any abort or sanitizer report is a
// failure: damaged input must come back as an error.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "trovex-bitpacker/fixed_width_unpacker.h"
#include "trovex-common/byte_reader.h"
#include "trovex-common/stored_bitset.h"
#include "trovex-common/vint.h"

namespace {

using trovex::ByteReader;
using trovex::OwnedBytes;

// Each loop ends at an empty cursor or at the first error. The cursor is reset in between so that
// both integer widths decode the same bytes.
void drive_vints(std::span<const uint8_t> bytes) {
  std::span<const uint8_t> cursor = bytes;
  while (!cursor.empty()) {
    if (!trovex::vint_read_u32_checked(cursor).ok()) break;
  }
  cursor = bytes;
  while (!cursor.empty()) {
    if (!trovex::vint_read_u64(cursor).ok()) break;
  }
  (void)trovex::vint_read_u32_no_advance_checked(bytes);
}

void drive_reader(std::span<const uint8_t> bytes) {
  ByteReader reader(OwnedBytes::from_vector({bytes.begin(), bytes.end()}));
  while (!reader.at_end()) {
    auto op = reader.read_u8();
    if (!op.ok()) break;
    bool ok = true;
    // The low three bits of the byte choose the operation, and for 7 the upper five are the skip
    // length: 47 % 8 = 7 skips 47 / 8 = 5 bytes.
    switch (*op % 8) {
      case 0: ok = reader.read_u16_le().ok(); break;
      case 1: ok = reader.read_u32_be().ok(); break;
      case 2: ok = reader.read_u64_le().ok(); break;
      case 3: ok = reader.read_vint_u32().ok(); break;
      case 4: {
        auto length = reader.read_vint_u64();
        // The length comes from the input, so it is checked against the reader before read_owned
        // uses it; the first failure ends the chain.
        ok = length.ok() && reader.require_elements(*length, 1).ok() && reader.read_owned(*length).ok();
        break;
      }
      case 5: {
        auto length = reader.read_vint_u64();
        if (length.ok()) {
          auto sub = reader.read_sub_reader(*length);
          // A sub-reader of length zero is at its end at once and counts as success.
          ok = sub.ok() && (sub->at_end() || sub->read_u8().ok());
        } else {
          ok = false;
        }
        break;
      }
      case 6: {
        // Forward only, so every input ends.
        auto step = reader.read_u8();
        // A step of 0 still makes progress, because the operation and step bytes are already
        // consumed.
        ok = step.ok() && reader.seek(reader.position() + *step).ok();
        break;
      }
      default: ok = reader.skip(*op / 8).ok(); break;
    }
    if (!ok) break;
  }
}

void drive_stored_bitset(std::span<const uint8_t> bytes) {
  auto opened = trovex::stored_bitset_open_checked(OwnedBytes::from_vector({bytes.begin(), bytes.end()}));
  if (!opened.ok()) return;
  // Every member below max_value may be asked about.
  const uint64_t bits = opened->max_value();
  // Sampling every seventh member below 4096 bounds the time spent on a huge claimed max_value;
  // the last member is asked separately, since the stride can miss it.
  for (uint64_t d = 0; d < bits && d < 4096; d += 7) (void)opened->contains(static_cast<uint32_t>(d));
  if (bits > 0) (void)opened->contains(static_cast<uint32_t>(bits - 1));
  (void)opened->count_ones();
}

// The header takes 1 + 2 + 2 + 8 + 8 = 21 bytes, and shorter input returns early. What follows is
// the packed data, which may be too short for the requested ids.
void drive_unpacker(std::span<const uint8_t> bytes) {
  ByteReader header(bytes);
  auto width = header.read_u8();
  auto from = header.read_u16_le();
  auto count = header.read_u16_le();
  auto lo = header.read_u64_le();
  auto hi = header.read_u64_le();
  if (!width.ok() || !from.ok() || !count.ok() || !lo.ok() || !hi.ok()) return;
  // The modulus leaves widths 0 to 71, so refused widths are tried along with accepted ones.
  auto unpacker = trovex::FixedWidthUnpacker::create_checked(static_cast<uint8_t>(*width % 72));
  if (!unpacker.ok()) return;
  const std::vector<uint8_t> data(header.rest().begin(), header.rest().end());
  // At most 65535 + 4095 = 69630, so the 32-bit sum cannot overflow.
  const uint32_t to = uint32_t{*from} + *count % 4096;
  std::vector<uint32_t> out;
  (void)unpacker->ids_in_range_checked(*lo, *hi, *from, to, data, out);
  // Single reads stop after 64 ids to keep each input quick; the read after the loop uses lo as an
  // arbitrary 64-bit index.
  for (uint32_t i = *from; i < to && i < uint32_t{*from} + 64; ++i) (void)unpacker->get_checked(i, data);
  (void)unpacker->get_checked(*lo, data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The selector byte and size - 1 below both need at least one byte.
  if (size == 0) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: drive_vints(rest); break;
    case 1: drive_reader(rest); break;
    case 2: drive_stored_bitset(rest); break;
    default: drive_unpacker(rest); break;
  }
  return 0;
}
