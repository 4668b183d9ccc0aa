/*
 * Turns a folder into an Index and lets that index look at its segments again later. Opening goes
 * through the memory-mapped directory, the managed wrapper, a new registry and meta.json in that
 * order, and the first failure ends it. A later read parses meta.json anew with the same registry
 * and hands back just the segments.
 */
#include "trovex/index/index.h"

#include "trovex/directory/mmap_directory.h"

namespace trovex {

Index::Index(ManagedDirectory directory, Schema schema, IndexSettings settings,
             std::shared_ptr<SegmentMetaRegistry> registry)
    : executor_(Executor::single_thread()),
      directory_(std::move(directory)),
      schema_(std::move(schema)),
      settings_(settings),
      tokenizers_(),
      fast_field_tokenizers_(),
      segment_registry_(std::move(registry)) {}

Result<Index> Index::open_in_dir(const std::filesystem::path& folder) {
  auto mmap = MmapDirectory::open(folder);
  if (!mmap.ok()) return EngineError::open_directory(std::move(mmap).error());
  TROVEX_ASSIGN_OR_RETURN(ManagedDirectory managed,
                          ManagedDirectory::wrap(std::make_unique<MmapDirectory>(std::move(mmap).value())));
  auto registry = std::make_shared<SegmentMetaRegistry>();
  // The registry keeps weak references, so these segments leave it once metas is destroyed, unless
  // somebody copied them.
  TROVEX_ASSIGN_OR_RETURN(const TrackedIndexMeta metas, trovex::read_meta_file(managed, *registry));
  return from_metas(std::move(managed), metas, std::move(registry));
}

Index Index::from_metas(ManagedDirectory directory, const TrackedIndexMeta& metas,
                        std::shared_ptr<SegmentMetaRegistry> registry) {
  return Index(std::move(directory), metas.schema, metas.index_settings, std::move(registry));
}

Result<std::vector<SegmentMeta>> Index::read_meta_file() const {
  // The qualifier is needed: inside the class the bare name finds this member, which takes no
  // arguments.
  TROVEX_ASSIGN_OR_RETURN(TrackedIndexMeta metas, trovex::read_meta_file(directory_, *segment_registry_));
  return std::move(metas.segments);
}

Segment Index::segment(SegmentMeta meta) const { return Segment(*this, std::move(meta)); }

}  // namespace trovex
