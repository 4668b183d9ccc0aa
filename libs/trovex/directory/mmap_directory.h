// MmapDirectory: the Directory over a folder on disk. Files are handed out as shared, immutable
// byte ranges over read-only memory maps; a cache of weak references lets every reader of one
// file share its mapping while any range over it lives (empty files are never mapped). Copies
// share one inner state (root, cache, meta-file watcher), which lives as long as the last copy;
// mappings live as long as the last range over them. Any thread may call every operation; opens
// run one at a time under the cache's write lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "trovex/directory/directory.h"
#include "trovex/directory/file_watcher.h"

namespace trovex {

inline constexpr const char* kMmapDirectoryTarget = "trovex::directory::mmap_directory";

// DurableFileWriter: writes straight to the file; finish() forces its data to stable storage.
class DurableFileWriter final : public SealableWriter {
 public:
  explicit DurableFileWriter(int fd) : fd_(fd) {}
  ~DurableFileWriter() override;
  DurableFileWriter(const DurableFileWriter&) = delete;
  DurableFileWriter& operator=(const DurableFileWriter&) = delete;

  IoResult<size_t> write(std::span<const uint8_t> bytes) override;
  IoStatus flush() override { return Unit{}; }
  IoStatus finish() override;

 private:
  int fd_;
};

class MmapDirectory final : public Directory {
 public:
  // The only way to make one. DoesNotExist when the folder's metadata cannot be read,
  // NotADirectory for a file, IoError when the path cannot be made canonical. `poll_interval` is
  // the meta-file watcher's (tests shorten it).
  static DirResult<MmapDirectory, OpenDirectoryError> open(const std::filesystem::path& folder,
                                                           std::chrono::milliseconds poll_interval = kMetaPollInterval);

  const std::filesystem::path& root() const;
  // How many paths the mapping cache holds, dead entries included (for tests).
  size_t mapping_cache_size() const;

  std::unique_ptr<Directory> clone_boxed() const override;
  std::string debug() const override;
  DirResult<std::shared_ptr<const ByteSource>, OpenReadError> open_byte_source(
      const std::filesystem::path& path) const override;
  DirResult<FileSlice, OpenReadError> open_read(const std::filesystem::path& path) const override;
  DirResult<Unit, DeleteFileError> delete_file(const std::filesystem::path& path) const override;
  DirResult<bool, OpenReadError> exists(const std::filesystem::path& path) const override;
  DirResult<std::unique_ptr<BufferedWriter>, OpenWriteError> open_write(
      const std::filesystem::path& path) const override;
  DirResult<OwnedBytes, OpenReadError> read_whole_file(const std::filesystem::path& path) const override;
  IoStatus atomic_write(const std::filesystem::path& path, std::span<const uint8_t> bytes) const override;
  IoStatus sync_folder() const override;
  DirResult<LockFileGuard, LockFileError> acquire_lockfile(const LockSpec& lock) const override;
  Result<WatchRegistration> watch(MetaChangeCallback callback) const override;

 private:
  struct Inner;
  explicit MmapDirectory(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<Inner> inner_;
};

inline DirResult<MmapDirectory, OpenDirectoryError> mmap_directory_open(const std::filesystem::path& folder) {
  return MmapDirectory::open(folder);
}

}  // namespace trovex
