// Splits arbitrary bytes as a segment file's footer would be. Any abort or sanitizer report is a
// failure: a damaged footer must come back as an error.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "trovex/directory/footer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trovex::FileSlice file(trovex::OwnedBytes::from_vector(std::vector<uint8_t>(data, data + size)));
  auto split = trovex::footer_extract(file);
  if (split.ok()) {
    (void)trovex::footer_index_format_supported(split->first.version);
    auto body = split->second.read_all();
    if (!body.ok() || body->len() > size) __builtin_trap();
  } else {
    (void)split.error().debug();
  }
  return 0;
}
