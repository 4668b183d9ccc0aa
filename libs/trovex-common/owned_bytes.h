// OwnedBytes: an immutable view of bytes that keeps the memory holding them alive (a static
// empty range, a byte vector or a memory map, each a BytesOwner). Copies and sub-views share the
// owner by atomic reference counting and never copy bytes, so any number of threads may read them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "trovex-common/byte_source.h"

namespace trovex {

// The thing that owns memory. Its range must not move or change while it lives.
class BytesOwner {
 public:
  virtual ~BytesOwner() = default;
  virtual std::span<const uint8_t> as_bytes() const = 0;
};

class OwnedBytes final : public ByteSource {
 public:
  // Zero bytes, owned by the static empty range.
  OwnedBytes();
  static OwnedBytes empty() { return OwnedBytes(); }
  // A view of the owner's whole range.
  explicit OwnedBytes(std::shared_ptr<const BytesOwner> owner);
  // Takes the vector over as the owner.
  static OwnedBytes from_vector(std::vector<uint8_t> bytes);

  const uint8_t* data() const { return data_; }
  uint64_t len() const override { return len_; }
  std::span<const uint8_t> as_span() const { return {data_, static_cast<size_t>(len_)}; }

  // Bytes [a, b) of this view. REQUIRES: a <= b <= len() (fatal otherwise).
  OwnedBytes slice(uint64_t a, uint64_t b) const;
  // (first k bytes, the rest). REQUIRES: k <= len() (fatal "mid > len").
  std::pair<OwnedBytes, OwnedBytes> split(uint64_t k) const;
  // (all but the last n bytes, the last n bytes). REQUIRES: n <= len() (fatal "mid > len").
  std::pair<OwnedBytes, OwnedBytes> split_last(uint64_t n) const;

  // "OwnedBytes([1, 2, 3], len=3)": at most the first 10 bytes, then the length.
  std::string debug() const override;
  // slice(start, end); never an IO error.
  Result<OwnedBytes> read_range(uint64_t start, uint64_t end) const override;
  // Completes at its first poll with slice(start, end).
  std::unique_ptr<ReadFuture> read_range_async(uint64_t start, uint64_t end) const override;
  void prefetch(uint64_t at) const override {
    if (at < len_) __builtin_prefetch(data_ + at);
  }

 private:
  OwnedBytes(std::shared_ptr<const BytesOwner> owner, const uint8_t* data, uint64_t len)
      : owner_(std::move(owner)), data_(data), len_(len) {}

  std::shared_ptr<const BytesOwner> owner_;
  const uint8_t* data_;
  uint64_t len_;
};

}  // namespace trovex
