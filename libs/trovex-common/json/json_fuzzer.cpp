// Any bytes either parse or give an error; a parsed tree is walked in full.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "trovex-common/json/json_value.h"

namespace {

size_t walk(const trovex::JsonValue& value) {
  size_t count = 1 + value.string.size();
  for (const auto& item : value.items) count += walk(item);
  for (const auto& member : value.members) count += member.key.size() + walk(member.value);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = trovex::json_parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (parsed.ok()) {
    volatile size_t count = walk(parsed.value());
    (void)count;
  } else {
    volatile size_t length = parsed.error().debug().size();
    (void)length;
  }
  return 0;
}
