/*
 * Implements byte views as a shared owner plus a pointer and a length. Slicing and splitting
 * adjust only the pointer and length and copy the owner's shared pointer, so even a tiny slice
 * keeps the whole buffer alive. Ranges are checked when a view is cut, and a bad one is fatal,
 * even in the reads that return a Result.
 */
#include "trovex-common/owned_bytes.h"

#include "trovex-common/fatal.h"

namespace trovex {
namespace {

class StaticEmptyOwner final : public BytesOwner {
 public:
  // Points at a real byte with length 0, so a default view has a non-null data pointer.
  std::span<const uint8_t> as_bytes() const override { return {&kNothing, 0}; }

 private:
  static constexpr uint8_t kNothing = 0;
};

class VectorOwner final : public BytesOwner {
 public:
  explicit VectorOwner(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::span<const uint8_t> as_bytes() const override { return bytes_; }

 private:
  // Const, so nothing can resize the vector and move the bytes that views point to.
  const std::vector<uint8_t> bytes_;
};

const std::shared_ptr<const BytesOwner>& static_empty_owner() {
  // Built on first use and shared by the default-constructed views, which therefore allocate
  // nothing after that.
  static const std::shared_ptr<const BytesOwner> owner = std::make_shared<StaticEmptyOwner>();
  return owner;
}

class ReadyReadFuture final : public ReadFuture {
 public:
  ReadyReadFuture(OwnedBytes bytes, uint64_t start, uint64_t end) : bytes_(std::move(bytes)), start_(start), end_(end) {}

  std::optional<Result<OwnedBytes>> poll() override {
    if (done_) fatal("read future polled after completion");
    done_ = true;
    // The range is checked only here, so a bad one passed to read_range_async is fatal at the
    // first poll and not at the call.
    return Result<OwnedBytes>(bytes_.slice(start_, end_));
  }

 private:
  OwnedBytes bytes_;
  uint64_t start_;
  uint64_t end_;
  bool done_ = false;
};

}  // namespace

OwnedBytes::OwnedBytes() : OwnedBytes(static_empty_owner()) {}

OwnedBytes::OwnedBytes(std::shared_ptr<const BytesOwner> owner) : owner_(std::move(owner)) {
  // The owner must not be null. Its range is asked for once and cached, which works only because
  // an owner's bytes stay in place.
  const auto bytes = owner_->as_bytes();
  data_ = bytes.data();
  len_ = bytes.size();
}

OwnedBytes OwnedBytes::from_vector(std::vector<uint8_t> bytes) {
  return OwnedBytes(std::make_shared<VectorOwner>(std::move(bytes)));
}

OwnedBytes OwnedBytes::slice(uint64_t a, uint64_t b) const {
  // Together the two tests also keep a within len_ and stop b - a from wrapping.
  if (a > b || b > len_) {
    fatal("range " + std::to_string(a) + ".." + std::to_string(b) + " out of bounds for bytes of length " +
          std::to_string(len_));
  }
  return OwnedBytes(owner_, data_ + a, b - a);
}

std::pair<OwnedBytes, OwnedBytes> OwnedBytes::split(uint64_t k) const {
  if (k > len_) fatal("mid > len");
  return {OwnedBytes(owner_, data_, k), OwnedBytes(owner_, data_ + k, len_ - k)};
}

std::pair<OwnedBytes, OwnedBytes> OwnedBytes::split_last(uint64_t n) const {
  // Must come before the subtraction, which would wrap to a huge split point when n exceeds len_.
  if (n > len_) fatal("mid > len");
  return split(len_ - n);
}

std::string OwnedBytes::debug() const {
  std::string out = "OwnedBytes([";
  const uint64_t shown = len_ < 10 ? len_ : 10;
  for (uint64_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(data_[i]);
  }
  out += "], len=" + std::to_string(len_) + ")";
  return out;
}

Result<OwnedBytes> OwnedBytes::read_range(uint64_t start, uint64_t end) const { return slice(start, end); }

std::unique_ptr<ReadFuture> OwnedBytes::read_range_async(uint64_t start, uint64_t end) const {
  return std::make_unique<ReadyReadFuture>(*this, start, end);
}

}  // namespace trovex
