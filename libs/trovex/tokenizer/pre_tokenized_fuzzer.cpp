// Any bytes read as a framed pre-tokenized string give a value or an error; a value written back
// reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "trovex/tokenizer/pre_tokenized_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trovex::ByteReader reader{std::span<const uint8_t>(data, size)};
  auto read = trovex::binary_read_pre_tokenized_string(reader);
  if (!read.ok()) return 0;
  std::vector<uint8_t> written;
  if (!trovex::binary_write_pre_tokenized_string(read.value(), written).ok()) std::abort();
  trovex::ByteReader again{std::span<const uint8_t>(written)};
  auto reread = trovex::binary_read_pre_tokenized_string(again);
  if (!reread.ok() || !(reread.value() == read.value())) std::abort();
  return 0;
}
