/*
 * Maps files read-only and hands them out behind shared pointers, whose last release runs the
 * destructor and unmaps. open_bytes goes through map_file, which opens the descriptor and leaves
 * the mapping to map_fd; system call failures travel up as errors built from errno.
 */
#include "trovex-common/memory_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace trovex {

Result<std::shared_ptr<const MemoryMap>> MemoryMap::map_fd(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return EngineError::io(IoError::from_errno(errno));
  const auto length = static_cast<size_t>(info.st_size);
  // mmap rejects a zero length, so an empty file gets a null address, which tells the destructor
  // that there is nothing to unmap.
  if (length == 0) return std::shared_ptr<const MemoryMap>(new MemoryMap(nullptr, 0));
  void* address = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) return EngineError::io(IoError::from_errno(errno));
  return std::shared_ptr<const MemoryMap>(new MemoryMap(static_cast<const uint8_t*>(address), length));
}

Result<std::shared_ptr<const MemoryMap>> MemoryMap::map_file(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return EngineError::io(IoError::from_errno(errno));
  // The result is held, not returned at once, so the descriptor is closed on failure too; errno
  // was already captured before close could change it.
  auto mapped = map_fd(fd);
  close(fd);  // the mapping stays valid after the descriptor is closed
  return mapped;
}

Result<OwnedBytes> MemoryMap::open_bytes(const std::filesystem::path& path) {
  TROVEX_ASSIGN_OR_RETURN(auto mapped, map_file(path));
  return OwnedBytes(std::move(mapped));
}

MemoryMap::~MemoryMap() {
  if (address_ != nullptr) munmap(const_cast<uint8_t*>(address_), length_);
}

}  // namespace trovex
