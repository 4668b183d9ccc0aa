// Any bytes read as a schema either build one or give an error; a built schema answers lookups.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "trovex/schema/schema.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto schema = trovex::schema_deserialize_text(text);
  if (!schema.ok()) {
    volatile size_t length = schema.error().debug().size();
    (void)length;
    return 0;
  }
  const trovex::TokenizerManager tokenizers;
  for (uint32_t i = 0; i < schema.value().num_fields(); ++i) {
    const trovex::FieldEntry& entry = schema.value().get_field_entry(trovex::Field(i));
    volatile size_t length = entry.debug().size();
    (void)length;
    (void)trovex::schema_find_field(schema.value(), entry.name + ".x");
    (void)trovex::tokenizer_for_field(schema.value(), tokenizers, trovex::Field(i));
  }
  return 0;
}
