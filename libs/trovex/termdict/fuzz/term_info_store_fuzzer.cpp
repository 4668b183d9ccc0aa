// Opens arbitrary bytes as a term info store and as a term dictionary section, and looks up every
// ordinal the header claims (bounded) and a few keys. Damaged input must come back as an error.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "trovex/termdict/term_dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const trovex::FileSlice slice(trovex::OwnedBytes::from_vector({data, data + size}));
  trovex::Result<trovex::TermInfoStore> store = trovex::TermInfoStore::open(slice);
  if (store.ok()) {
    const uint64_t n = store->num_terms() < 2048 ? store->num_terms() + 1 : 2048;
    for (uint64_t ord = 0; ord < n; ++ord) (void)store->get(ord);
    (void)store->get(store->num_terms() - 1);
  }
  trovex::Result<trovex::TermDictionary> dict = trovex::TermDictionary::open(slice);
  if (dict.ok()) {
    const std::vector<uint8_t> keys[] = {{}, {'a'}, {'t', 'e'}, {0xFF, 0x00}};
    for (const auto& key : keys) (void)dict->get(key);
  }
  return 0;
}
