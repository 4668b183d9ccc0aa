// Opens arbitrary bytes as a composite file body and reads the sections it claims. Any abort or
// sanitizer report is a failure: a damaged table must come back as an error.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "trovex/directory/composite_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trovex::FileSlice body(trovex::OwnedBytes::from_vector(std::vector<uint8_t>(data, data + size)));
  auto file = trovex::CompositeFile::open(body);
  if (!file.ok()) {
    (void)file.error().debug();
    return 0;
  }
  for (uint32_t field = 0; field < 8; ++field) {
    for (uint64_t idx = 0; idx < 2; ++idx) {
      if (auto section = file->section(field, idx)) {
        auto bytes = section->read_all();
        if (!bytes.ok() || section->end() > file->data().end()) __builtin_trap();
      }
    }
  }
  return 0;
}
