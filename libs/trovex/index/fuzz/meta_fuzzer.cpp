// Reads arbitrary bytes as meta.json, through the directory as the index does. Any abort or
// sanitizer report is a failure: damaged metadata must come back as an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "trovex-common/engine_log.h"
#include "trovex/index/index_meta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    trovex::set_log_sink([](trovex::LogLevel, std::string_view, std::string_view) {});
    return true;
  }();
  (void)quiet;
  trovex::SegmentMetaRegistry registry;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto meta = trovex::tracked_index_meta_deserialize(text, registry);
  if (meta.ok()) {
    for (const trovex::SegmentMeta& segment : meta.value().segments) {
      (void)segment.relative_path(trovex::SegmentFileKind::Delete);
      (void)segment.segment_id().debug();
    }
  } else {
    (void)meta.error().debug();
  }
  return 0;
}
