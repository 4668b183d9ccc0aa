// Directory: the flat store of files of one index folder, named by paths relative to it, through
// which the engine reads every byte. Implementations (MmapDirectory, ManagedDirectory) fill the
// twelve operations below in this order. Directories are shared between threads and copied with
// clone_boxed(); every operation may be called from several threads at once.
//
// Also the lock record (LockSpec, meta_lock) and its guard: the lock is an operating-system lock
// on the open file (flock), so it excludes other processes and other threads alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "trovex-common/directory_error.h"
#include "trovex-common/file_slice.h"
#include "trovex-common/owned_bytes.h"
#include "trovex-common/result.h"
#include "trovex/directory/dir_result.h"
#include "trovex/directory/watch_event_router.h"
#include "trovex/directory/writer.h"

namespace trovex {

struct LockSpec {
  std::filesystem::path lock_path;  // relative to the folder
  bool is_blocking = false;
};

// The lock the searcher holds while it reads "meta.json".
inline constexpr const char* kMetaLockFileName = ".trovex-meta.lock";
LockSpec meta_lock();

// Holds one file lock; the lock ends when the guard goes (logged "Releasing lock {}" at debug).
// Move-only.
class LockFileGuard {
 public:
  LockFileGuard(std::filesystem::path lock_path, int fd) : lock_path_(std::move(lock_path)), fd_(fd) {}
  ~LockFileGuard();
  LockFileGuard(LockFileGuard&& other) noexcept;
  LockFileGuard& operator=(LockFileGuard&& other) noexcept;
  LockFileGuard(const LockFileGuard&) = delete;
  LockFileGuard& operator=(const LockFileGuard&) = delete;

  const std::filesystem::path& lock_path() const { return lock_path_; }

 private:
  void release();

  std::filesystem::path lock_path_;
  int fd_ = -1;
};

class Directory {
 public:
  virtual ~Directory() = default;

  // 1. A new handle sharing all state with this one.
  virtual std::unique_ptr<Directory> clone_boxed() const = 0;
  // 2. The implementation's debug form, e.g. MmapDirectory("/srv/index").
  virtual std::string debug() const = 0;
  // 3. The whole file as a shared source.
  virtual DirResult<std::shared_ptr<const ByteSource>, OpenReadError> open_byte_source(
      const std::filesystem::path& path) const = 0;
  // 4. The whole file as a slice.
  virtual DirResult<FileSlice, OpenReadError> open_read(const std::filesystem::path& path) const = 0;
  // 5. Removes the file ("delete" in the interface's own naming; a keyword in C++).
  virtual DirResult<Unit, DeleteFileError> delete_file(const std::filesystem::path& path) const = 0;
  // 6. Whether the file exists.
  virtual DirResult<bool, OpenReadError> exists(const std::filesystem::path& path) const = 0;
  // 7. A new file (never over an existing one) behind an 8,192-byte buffer.
  virtual DirResult<std::unique_ptr<BufferedWriter>, OpenWriteError> open_write(
      const std::filesystem::path& path) const = 0;
  // 8. The file's bytes in an owned buffer; nothing mapped or cached.
  virtual DirResult<OwnedBytes, OpenReadError> read_whole_file(const std::filesystem::path& path) const = 0;
  // 9. Replaces the file so that a reader sees either the old or the new bytes.
  virtual IoStatus atomic_write(const std::filesystem::path& path, std::span<const uint8_t> bytes) const = 0;
  // 10. Makes earlier renames durable.
  virtual IoStatus sync_folder() const = 0;
  // 11. Takes the lock file's lock; LockBusy for a held non-blocking one.
  virtual DirResult<LockFileGuard, LockFileError> acquire_lockfile(const LockSpec& lock) const = 0;
  // 12. Registers a callback run after each change of "meta.json".
  virtual Result<WatchRegistration> watch(MetaChangeCallback callback) const = 0;
};

}  // namespace trovex
