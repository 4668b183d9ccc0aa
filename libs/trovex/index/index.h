// Index: one opened index folder, read-only: its managed directory, the schema and settings read
// at opening, the single-thread executor, two separate default tokenizer managers (text fields,
// fast-field text) and the registry of live segment metas. Index is a cheap handle: copies share
// everything but the directory handle and the settings, which they copy. After opening nothing in
// it changes, so any number of threads may hold copies and call its operations at once.
// Segment: an index handle with one segment meta, from which segment readers open their files.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "trovex-common/result.h"
#include "trovex/core/executor.h"
#include "trovex/directory/managed_directory.h"
#include "trovex/index/index_meta.h"
#include "trovex/schema/schema.h"
#include "trovex/tokenizer/tokenizer_manager.h"

namespace trovex {

class Segment;

class Index {
 public:
  // Opens the folder: memory-mapped directory, managed directory, a new registry, meta.json.
  // Errors: OpenDirectoryError; the managed list's errors; those of read_meta_file.
  static Result<Index> open_in_dir(const std::filesystem::path& folder);
  // Builds the index from metadata already read; the metadata's segment list is not kept.
  static Index from_metas(ManagedDirectory directory, const TrackedIndexMeta& metas,
                          std::shared_ptr<SegmentMetaRegistry> registry);

  // The segments of the folder's current meta.json, in file order.
  Result<std::vector<SegmentMeta>> read_meta_file() const;
  Segment segment(SegmentMeta meta) const;

  const Schema& schema() const { return schema_; }
  const IndexSettings& settings() const { return settings_; }
  const TokenizerManager& tokenizers() const { return tokenizers_; }
  const TokenizerManager& fast_field_tokenizers() const { return fast_field_tokenizers_; }
  const ManagedDirectory& directory() const { return directory_; }
  const Executor& executor() const { return executor_; }
  const std::shared_ptr<SegmentMetaRegistry>& segment_registry() const { return segment_registry_; }

 private:
  Index(ManagedDirectory directory, Schema schema, IndexSettings settings,
        std::shared_ptr<SegmentMetaRegistry> registry);

  Executor executor_;
  ManagedDirectory directory_;
  Schema schema_;
  IndexSettings settings_;
  TokenizerManager tokenizers_;
  TokenizerManager fast_field_tokenizers_;
  std::shared_ptr<SegmentMetaRegistry> segment_registry_;
};

class Segment {
 public:
  Segment(Index index, SegmentMeta meta) : index_(std::move(index)), meta_(std::move(meta)) {}

  const Index& index() const { return index_; }
  const SegmentMeta& meta() const { return meta_; }
  const SegmentId& id() const { return meta_.segment_id(); }
  std::string relative_path(SegmentFileKind kind) const { return meta_.relative_path(kind); }

 private:
  Index index_;
  SegmentMeta meta_;
};

inline Index index_from_metas(ManagedDirectory directory, const TrackedIndexMeta& metas,
                              std::shared_ptr<SegmentMetaRegistry> registry) {
  return Index::from_metas(std::move(directory), metas, std::move(registry));
}
inline Result<std::vector<SegmentMeta>> index_read_meta_file(const Index& index) { return index.read_meta_file(); }
inline Segment index_segment(const Index& index, SegmentMeta meta) { return index.segment(std::move(meta)); }

}  // namespace trovex
