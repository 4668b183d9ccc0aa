// Opens arbitrary bytes as a columnar body, lists the columns of a few names and opens them, as a
// segment's fast fields do. Damaged input must come back as an error, never a crash or a read outside the
// bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "trovex-columnar/columnar_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using trovex::columnar::ColumnarFileReader;
  auto reader = ColumnarFileReader::open(trovex::FileSlice(trovex::OwnedBytes::from_vector({data, data + size})));
  if (!reader.ok()) return 0;
  for (std::string_view name : {"", "a", "title", "attrs\x01" "color"}) {
    auto entries = reader->read_columns(name);
    if (!entries.ok()) continue;
    for (const auto& entry : *entries) {
      (void)entry.bytes.read_all();
      (void)entry.open();
      (void)entry.open_as_u64();
    }
  }
  // A name taken from the input reaches stored keys more often than a fixed one.
  (void)reader->read_columns(std::span<const uint8_t>(data, std::min<size_t>(size, 4)));
  return 0;
}
