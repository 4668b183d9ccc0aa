// MemoryMap: a read-only memory map of a whole file, the BytesOwner behind every segment file the
// engine reads. The mapping is released when the last OwnedBytes or FileSlice over it goes.
// Immutable once made; any thread may read it.
#pragma once

#include <filesystem>
#include <memory>
#include <span>

#include "trovex-common/owned_bytes.h"
#include "trovex-common/result.h"

namespace trovex {

class MemoryMap final : public BytesOwner {
 public:
  // Maps the file open on `fd` (which the caller keeps and closes). An empty file maps to an
  // empty range. Failure: IoError with the operating system's error.
  [[nodiscard]] static Result<std::shared_ptr<const MemoryMap>> map_fd(int fd);
  // Opens `path` read-only and maps it. Failure: IoError (NotFound when it does not exist).
  [[nodiscard]] static Result<std::shared_ptr<const MemoryMap>> map_file(const std::filesystem::path& path);
  // The file's bytes, viewed whole.
  [[nodiscard]] static Result<OwnedBytes> open_bytes(const std::filesystem::path& path);

  ~MemoryMap() override;
  MemoryMap(const MemoryMap&) = delete;
  MemoryMap& operator=(const MemoryMap&) = delete;

  std::span<const uint8_t> as_bytes() const override { return {address_, length_}; }

 private:
  MemoryMap(const uint8_t* address, size_t length) : address_(address), length_(length) {}

  const uint8_t* address_;
  size_t length_;
};

}  // namespace trovex
