// Index metadata: the records of "meta.json" (segments, schema, settings, opstamp, payload), the
// strict reader that turns the file into them, and SegmentMetaRegistry, the index's registry of
// live segment metas. Records are immutable and shared between threads once read; the registry
// locks itself. Nothing here writes meta.json.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trovex-common/json/json_result.h"
#include "trovex-common/result.h"
#include "trovex/directory/directory.h"
#include "trovex/index/segment_id.h"
#include "trovex/schema/schema.h"

namespace trovex {

inline constexpr const char* kMetaFileName = "meta.json";
inline constexpr const char* kIndexLogTarget = "trovex::index::index";

enum class DocStoreCompression : uint8_t { None = 0, Lz4 = 1 };

struct IndexSettings {
  DocStoreCompression docstore_compression = DocStoreCompression::Lz4;
  bool docstore_compress_dedicated_thread = true;
  uint64_t docstore_blocksize = 16384;  // bytes
  friend bool operator==(const IndexSettings&, const IndexSettings&) = default;
};

struct DeleteMeta {
  uint32_t num_deleted_docs = 0;
  uint64_t opstamp = 0;  // names the deletion file
  friend bool operator==(const DeleteMeta&, const DeleteMeta&) = default;
};

struct InnerSegmentMeta {
  SegmentId segment_id;
  uint32_t max_doc = 0;  // deleted documents included
  std::optional<DeleteMeta> deletes;
};

// A segment meta tracked by a registry; copies share the record.
class SegmentMeta {
 public:
  const SegmentId& segment_id() const { return inner_->segment_id; }
  uint32_t max_doc() const { return inner_->max_doc; }
  uint32_t num_deleted_docs() const { return inner_->deletes ? inner_->deletes->num_deleted_docs : 0; }
  bool has_deletes() const { return num_deleted_docs() > 0; }
  // The deletes record's opstamp, also when it counts 0 documents; none without one.
  std::optional<uint64_t> delete_opstamp() const {
    return inner_->deletes ? std::optional<uint64_t>(inner_->deletes->opstamp) : std::nullopt;
  }
  // The component file of `kind`, e.g. "a37e...d9.idx" or "a37e...d9.12.del".
  std::string relative_path(SegmentFileKind kind) const;

 private:
  friend class SegmentMetaRegistry;
  explicit SegmentMeta(std::shared_ptr<const InnerSegmentMeta> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<const InnerSegmentMeta> inner_;
};

class SegmentMetaRegistry {
 public:
  SegmentMetaRegistry() = default;
  SegmentMetaRegistry(const SegmentMetaRegistry&) = delete;
  SegmentMetaRegistry& operator=(const SegmentMetaRegistry&) = delete;

  SegmentMeta track(InnerSegmentMeta meta);
  // The metas some holder still keeps, in tracking order.
  std::vector<SegmentMeta> live() const;

 private:
  mutable std::mutex lock_;
  mutable std::vector<std::weak_ptr<const InnerSegmentMeta>> tracked_;  // guarded by lock_
};

struct TrackedIndexMeta {
  std::vector<SegmentMeta> segments;  // in the file's order
  Schema schema;
  uint64_t opstamp = 0;
  IndexSettings index_settings;
  std::optional<std::string> payload;
};

// Parses the whole text; registers the segments only when all of it read. Errors name what
// failed and where reading stopped.
JsonResult<TrackedIndexMeta> tracked_index_meta_deserialize(std::string_view text, SegmentMetaRegistry& registry);

// Reads "meta.json" through `directory`. Errors: OpenReadError (FileDoesNotExist for a missing
// file); DataCorruption "meta.json" "Meta file does not contain valid utf8 file." (also logged
// "Meta data is not valid utf8." at ERROR) or "Meta file cannot be deserialized. {}. Content: {}"
// with the reader's error and the file's text in their debug forms.
Result<TrackedIndexMeta> read_meta_file(const Directory& directory, SegmentMetaRegistry& registry);

inline std::string segment_relative_path(const SegmentMeta& meta, SegmentFileKind kind) {
  return meta.relative_path(kind);
}

}  // namespace trovex
