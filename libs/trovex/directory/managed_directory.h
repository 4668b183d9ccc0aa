// ManagedDirectory: the Directory the engine opens an index through. It wraps another Directory
// and adds the managed-file list (".managed.json", read once when wrapping), the footer check on
// every open_read (the footer is checked, stripped, and files of an index format outside 4..7 are
// refused) and a footer appended to every file written with open_write. Copies share the list;
// the list's lock serialises registrations. Any thread may call every operation.
#pragma once

#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <zlib.h>

#include "trovex-common/result.h"
#include "trovex/directory/directory.h"

namespace trovex {

inline constexpr const char* kManagedFileName = ".managed.json";

struct MetaInformation {
  std::set<std::string> managed_paths;
  // MetaInformation { managed_paths: {"a.idx", "b.idx"} }.
  std::string debug() const;
};

// Appends the footer when the file is finished; the CRC covers exactly the bytes the inner
// writer took.
class FooterAppendingWriter final : public SealableWriter {
 public:
  explicit FooterAppendingWriter(std::unique_ptr<SealableWriter> inner);

  IoResult<size_t> write(std::span<const uint8_t> bytes) override;
  IoStatus flush() override;
  // Writes the footer JSON, its length and the magic, then finishes the inner writer. Using the
  // writer afterwards is fatal.
  IoStatus finish() override;

 private:
  uLong crc_;
  std::unique_ptr<SealableWriter> inner_;  // null after finish
};

class ManagedDirectory final : public Directory {
 public:
  // Reads ".managed.json" of `directory` (missing: empty list). Errors: the OpenReadError of
  // another read failure; DataCorruption ".managed.json" "Managed file cannot be deserialized: {}. ".
  static Result<ManagedDirectory> wrap(std::unique_ptr<Directory> directory);

  ManagedDirectory(const ManagedDirectory& other);
  ManagedDirectory& operator=(const ManagedDirectory& other);
  ManagedDirectory(ManagedDirectory&&) noexcept = default;
  ManagedDirectory& operator=(ManagedDirectory&&) noexcept = default;

  const Directory& inner() const { return *directory_; }
  // A copy of the managed list.
  std::set<std::string> managed_paths() const;
  // Adds `path` to the list and stores the list; paths beginning with "." are never managed.
  IoStatus register_managed_file(const std::filesystem::path& path) const;

  std::unique_ptr<Directory> clone_boxed() const override;
  // ManagedDirectory { directory: MmapDirectory("..."), meta_informations: RwLock { data: ... } }.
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
  struct SharedList {
    mutable std::shared_mutex lock;
    MetaInformation info;  // guarded by lock
  };
  ManagedDirectory(std::unique_ptr<Directory> directory, std::shared_ptr<SharedList> list)
      : directory_(std::move(directory)), list_(std::move(list)) {}

  std::unique_ptr<Directory> directory_;
  std::shared_ptr<SharedList> list_;
};

inline Result<ManagedDirectory> managed_directory_wrap(std::unique_ptr<Directory> directory) {
  return ManagedDirectory::wrap(std::move(directory));
}

// The list file's bytes: ["a","b"] compact, then a line feed. Fails with InvalidInput
// "path contains invalid UTF-8 characters" for a path that is not UTF-8.
IoResult<std::string> managed_list_serialize(const std::set<std::string>& paths);

}  // namespace trovex
