/*
 * Serves the files of one folder as a Directory, reading through shared memory mappings and
 * writing with plain system calls. open() resolves the folder once, and the file operations join
 * their paths to that root. open_byte_source() reuses a live mapping from the cache or creates
 * one; the cache holds weak pointers, so a mapping lives as long as something outside the cache
 * uses it. New files come from open_write(), replaced ones from atomic_write(), and
 * read_whole_file() copies instead of mapping.
 */
#include "trovex/directory/mmap_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "trovex-common/debug_text.h"
#include "trovex-common/engine_log.h"
#include "trovex-common/memory_map.h"

namespace trovex {

struct MmapDirectory::Inner {
  // root is declared before watcher, so it is ready when the watcher's path is built from it;
  // root_path has been moved from by then.
  Inner(std::filesystem::path root_path, std::chrono::milliseconds poll_interval)
      : root(std::move(root_path)), watcher(root / "meta.json", poll_interval) {}

  std::filesystem::path root;
  mutable std::shared_mutex cache_lock;
  // Full path -> the live mapping, if any; guarded by cache_lock. Entries never keep a mapping.
  mutable std::unordered_map<std::string, std::weak_ptr<const MemoryMap>> cache;
  mutable FileWatcher watcher;
};

namespace {

SharedIoError os_error(int code) { return share(IoError::from_errno(code)); }

// Returns -1 with errno set on failure. O_CLOEXEC keeps the descriptor from being inherited by a
// program started with exec, and mode matters when flags hold O_CREAT.
int open_retrying(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// write() may take part of the bytes: with 10 bytes and 4 taken, the loop goes on with the last 6.
// Empty input makes no call at all.
IoStatus write_fd_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::from_errno(errno);
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return Unit{};
}

std::shared_ptr<const ByteSource> shared_bytes(OwnedBytes bytes) {
  return std::make_shared<const OwnedBytes>(std::move(bytes));
}

std::string random_temp_name() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  // The array is 62 characters plus the closing NUL, 63 in all, and the range is inclusive, so the
  // last index is 63 - 2 = 61, the '9'.
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name += kAlphabet[pick(generator)];
  return name;
}

}  // namespace

// Closing does not sync: a writer dropped without finish() gives no promise that its bytes reached
// the disk.
DurableFileWriter::~DurableFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

IoResult<size_t> DurableFileWriter::write(std::span<const uint8_t> bytes) {
  for (;;) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return IoError::from_errno(errno);
  }
}

IoStatus DurableFileWriter::finish() {
  if (::fsync(fd_) != 0) return IoError::from_errno(errno);
  return Unit{};
}

DirResult<MmapDirectory, OpenDirectoryError> MmapDirectory::open(const std::filesystem::path& folder,
                                                                 std::chrono::milliseconds poll_interval) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return OpenDirectoryError::does_not_exist(folder);
  std::filesystem::path root;
  // With a null buffer realpath() allocates its result, which must be freed. The absolute path
  // keeps the root valid if the process later changes its working directory.
  if (char* resolved = ::realpath(folder.c_str(), nullptr)) {
    root = resolved;
    std::free(resolved);
  } else {
    // Saved because the stat() below can overwrite errno.
    const int error = errno;
    // EPERM is the code-1 failure after which the path as given still serves, as long as the
    // folder itself can be read.
    if (error == EPERM && ::stat(folder.c_str(), &info) == 0) {
      root = folder;
    } else {
      return OpenDirectoryError::io(os_error(error), folder);
    }
  }
  // Checked on the resolved root, so a link to a folder passes while a plain file does not.
  if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return OpenDirectoryError::not_a_directory(folder);
  return MmapDirectory(std::make_shared<Inner>(std::move(root), poll_interval));
}

const std::filesystem::path& MmapDirectory::root() const { return inner_->root; }

// Counts entries, not live mappings: an expired entry stays until its path is opened again.
size_t MmapDirectory::mapping_cache_size() const {
  std::shared_lock lock(inner_->cache_lock);
  return inner_->cache.size();
}

std::unique_ptr<Directory> MmapDirectory::clone_boxed() const { return std::make_unique<MmapDirectory>(*this); }

std::string MmapDirectory::debug() const { return "MmapDirectory(" + debug_path(inner_->root) + ")"; }

DirResult<std::shared_ptr<const ByteSource>, OpenReadError> MmapDirectory::open_byte_source(
    const std::filesystem::path& path) const {
  engine_log(LogLevel::Debug, kMmapDirectoryTarget, "Open Read " + debug_path(path));
  const std::filesystem::path full_path = inner_->root / path;
  // Normalised as text, without asking the file system, so "a/../b.idx" and "b.idx" share one
  // entry.
  const std::string key = full_path.lexically_normal().string();

  // Exclusive and held across lookup, mapping and store, so two threads opening the same file at
  // once end up with one mapping.
  std::unique_lock lock(inner_->cache_lock);
  auto found = inner_->cache.find(key);
  if (found != inner_->cache.end()) {
    // lock() yields null once the last user of the mapping is gone; the entry is then dropped and
    // the file is mapped anew.
    if (auto mapping = found->second.lock()) return shared_bytes(OwnedBytes(std::move(mapping)));
    inner_->cache.erase(found);
  }
  const int fd = open_retrying(full_path, O_RDONLY);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return OpenReadError::file_does_not_exist(path);
    return OpenReadError::io(os_error(error), path);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return OpenReadError::io(os_error(error), path);
  }
  // mmap() refuses a length of zero, so an empty file gets plain empty bytes and no cache entry.
  if (info.st_size == 0) {
    ::close(fd);
    return shared_bytes(OwnedBytes());
  }
  Result<std::shared_ptr<const MemoryMap>> mapping = MemoryMap::map_fd(fd);
  ::close(fd);  // the mapping stays valid without the descriptor
  if (!mapping.ok()) {
    const EngineError& error = mapping.error();
    SharedIoError io = error.kind() == EngineErrorKind::IoError
                           ? error.io_error()
                           : share(IoError::custom(IoErrorKind::Other, error.display()));
    return OpenReadError::io(std::move(io), path);
  }
  // Stored before the next line moves the shared pointer away.
  inner_->cache[key] = mapping.value();
  return shared_bytes(OwnedBytes(std::move(mapping).value()));
}

DirResult<FileSlice, OpenReadError> MmapDirectory::open_read(const std::filesystem::path& path) const {
  auto source = open_byte_source(path);
  if (!source.ok()) return std::move(source).error();
  return FileSlice(std::move(source).value());
}

// On POSIX systems removing the name leaves existing mappings of the file readable.
DirResult<Unit, DeleteFileError> MmapDirectory::delete_file(const std::filesystem::path& path) const {
  const std::filesystem::path full_path = inner_->root / path;
  if (::unlink(full_path.c_str()) != 0) {
    const int error = errno;
    if (error == ENOENT) return DeleteFileError::file_does_not_exist(path);
    return DeleteFileError::io(os_error(error), path);
  }
  return Unit{};
}

DirResult<bool, OpenReadError> MmapDirectory::exists(const std::filesystem::path& path) const {
  const std::filesystem::path full_path = inner_->root / path;
  struct stat info {};
  // stat() follows links, so a link to a missing target counts as absent. ENOTDIR covers "a.idx/x"
  // where a.idx is a plain file.
  if (::stat(full_path.c_str(), &info) == 0) return true;
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR) return false;
  // Something is there that we may not look at.
  if (error == EACCES || error == EPERM) return true;
  return OpenReadError::io(os_error(error), path);
}

DirResult<std::unique_ptr<BufferedWriter>, OpenWriteError> MmapDirectory::open_write(
    const std::filesystem::path& path) const {
  engine_log(LogLevel::Debug, kMmapDirectoryTarget, "Open Write " + debug_path(path));
  const std::filesystem::path full_path = inner_->root / path;
  // O_EXCL makes the existence check and the creation one step, so an existing file is not
  // overwritten, and of two racing writers one gets EEXIST.
  const int fd = open_retrying(full_path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    const int error = errno;
    if (error == EEXIST) return OpenWriteError::file_already_exists(path);
    return OpenWriteError::io(os_error(error), path);
  }
  return std::make_unique<BufferedWriter>(std::make_unique<DurableFileWriter>(fd));
}

// Copies the file into memory and bypasses the mapping cache, so a file replaced by atomic_write()
// is read afresh. The size is not asked for; the loop runs until read() returns 0.
DirResult<OwnedBytes, OpenReadError> MmapDirectory::read_whole_file(const std::filesystem::path& path) const {
  const std::filesystem::path full_path = inner_->root / path;
  const int fd = open_retrying(full_path, O_RDONLY);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return OpenReadError::file_does_not_exist(path);
    return OpenReadError::io(os_error(error), path);
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return OpenReadError::io(os_error(error), path);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return OwnedBytes::from_vector(std::move(bytes));
}

IoStatus MmapDirectory::atomic_write(const std::filesystem::path& path, std::span<const uint8_t> bytes) const {
  engine_log(LogLevel::Debug, kMmapDirectoryTarget, "Atomic Write " + debug_path(path));
  const std::filesystem::path full_path = inner_->root / path;
  const std::filesystem::path parent = full_path.parent_path();
  // A path such as "sub/" has no file name and is refused before anything is created.
  if (parent.empty() || !full_path.has_filename()) {
    return IoError::custom(IoErrorKind::InvalidInput,
                           "Path " + debug_path(full_path) + " does not have parent directory.");
  }
  std::filesystem::path temp_path;
  int fd = -1;
  // The temporary file lies in the target's own folder, because rename() works within one file
  // system and fails across two. O_EXCL keeps concurrent writers off each other's file, and a name
  // already taken is drawn again, up to 100 times.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp_path = parent / random_temp_name();
    fd = open_retrying(temp_path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 && errno != EEXIST) return IoError::from_errno(errno);
  }
  if (fd < 0) return IoError::from_errno(EEXIST);

  // Synced before the rename, so that after a crash the final name does not point at content that
  // never reached the disk. The first error is kept and stops the later steps, except that the
  // descriptor is closed either way.
  IoStatus status = write_fd_all(fd, bytes);
  if (status.ok() && ::fsync(fd) != 0) status = IoError::from_errno(errno);
  if (::close(fd) != 0 && status.ok()) status = IoError::from_errno(errno);
  if (status.ok() && ::rename(temp_path.c_str(), full_path.c_str()) != 0) status = IoError::from_errno(errno);
  // The target still has its old content here, if it had any; just the temporary file goes.
  if (!status.ok()) ::unlink(temp_path.c_str());
  return status;
}

IoStatus MmapDirectory::sync_folder() const { return Unit{}; }

DirResult<LockFileGuard, LockFileError> MmapDirectory::acquire_lockfile(const LockSpec& lock) const {
  const std::filesystem::path full_path = inner_->root / lock.lock_path;
  // No O_EXCL: a lock file left over from earlier is fine, since flock() holds the lock and not
  // the file's existence.
  const int fd = open_retrying(full_path, O_WRONLY | O_CREAT, 0644);
  if (fd < 0) return LockFileError::io(os_error(errno));
  // flock locks belong to the open file description, so two opens in one process exclude each
  // other too (classic fcntl locks would not).
  if (lock.is_blocking) {
    int result;
    do {
      result = ::flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      const int error = errno;
      ::close(fd);
      return LockFileError::io(os_error(error));
    }
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return LockFileError::lock_busy();
  }
  // The descriptor passes to the guard still open, because closing it here would release the lock.
  return LockFileGuard(lock.lock_path, fd);
}

Result<WatchRegistration> MmapDirectory::watch(MetaChangeCallback callback) const {
  return inner_->watcher.watch(std::move(callback));
}

}  // namespace trovex
