// Reads arbitrary bytes as a segment's deletion file and as a field's `.idx` section, as the
// segment reader does. Any abort or sanitizer report is a failure: damaged bytes must come back as
// an error.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "trovex/reader/segment_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  // The segment size comes from the first byte, so both matching and mismatching sizes occur.
  const trovex::DocId max_doc = size > 0 ? data[0] : 0;
  auto alive = trovex::alive_bitset_open(trovex::OwnedBytes::from_vector(bytes), max_doc, "x.1.del");
  if (alive.ok()) {
    uint64_t alive_docs = 0;
    for (trovex::DocId doc = 0; doc < max_doc; ++doc) alive_docs += alive->is_alive(doc) ? 1 : 0;
    if (alive_docs != alive->num_alive_docs()) __builtin_trap();
  }
  auto field = trovex::field_postings_reader_open(trovex::term_dictionary_empty(),
                                                  trovex::FileSlice(trovex::OwnedBytes::from_vector(bytes)),
                                                  trovex::FileSlice::empty(), trovex::RecordLevel::Basic, max_doc);
  if (field.ok() && field->data.postings.len() + 8 != size) __builtin_trap();
  return 0;
}
