/*
 * Cuts a shared byte source into ranges and reads them on demand. Each cut goes through sub(),
 * which turns slice-relative positions into absolute ones and stops the process on a range outside
 * the slice. Reads add the slice's start and go to the source, the asynchronous one through a
 * future that puts off its range check to the first poll.
 */
#include "trovex-common/file_slice.h"

#include "trovex-common/fatal.h"

namespace trovex {
namespace {

// An unsigned sum that wraps ends up below its operands; capping it at UINT64_MAX keeps an
// oversized position large, so that it cannot pass a range check as a small one.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

class SliceReadFuture final : public ReadFuture {
 public:
  SliceReadFuture(std::shared_ptr<const ByteSource> source, uint64_t start, uint64_t end, uint64_t slice_end)
      : source_(std::move(source)), start_(start), end_(end), slice_end_(slice_end) {}

  // No value means the read is still pending and must be polled again. Once a result arrives, an
  // error included, the inner read is dropped and a further poll stops the process.
  std::optional<Result<OwnedBytes>> poll() override {
    if (done_) fatal("read future polled after completion");
    if (!inner_) {
      if (end_ > slice_end_) fatal("`to` exceeds the fileslice length");
      inner_ = source_->read_range_async(start_, end_);
    }
    auto result = inner_->poll();
    if (!result) return std::nullopt;
    inner_.reset();
    done_ = true;
    return result;
  }

 private:
  // Shared ownership keeps the source alive if the FileSlice goes away before the read ends.
  std::shared_ptr<const ByteSource> source_;
  uint64_t start_;
  uint64_t end_;
  uint64_t slice_end_;
  std::unique_ptr<ReadFuture> inner_;
  bool done_ = false;
};

}  // namespace

FileSlice::FileSlice(std::shared_ptr<const ByteSource> source) : source_(std::move(source)), start_(0) {
  end_ = source_->len();
}

FileSlice::FileSlice(OwnedBytes bytes) : FileSlice(std::make_shared<const OwnedBytes>(std::move(bytes))) {}

FileSlice FileSlice::empty() { return FileSlice(OwnedBytes::empty()); }

// In a slice 10..30, slice(5, 8) gives 15..18 and tail_from(20) gives the empty 30..30, but
// tail_from(21) stops at the first check. relative_end is ignored when open_ended is set.
FileSlice FileSlice::sub(uint64_t relative_start, bool open_ended, uint64_t relative_end) const {
  const uint64_t new_start = saturating_add(start_, relative_start);
  if (new_start > end_) fatal("assertion failed: start <= orig_range.end");
  const uint64_t new_end = open_ended ? end_ : saturating_add(start_, relative_end);
  if (new_end < new_start) fatal("assertion failed: end >= start");
  if (new_end > end_) fatal("assertion failed: end <= orig_range.end");
  return FileSlice(source_, new_start, new_end);
}

FileSlice FileSlice::slice(uint64_t from, uint64_t to) const { return sub(from, false, to); }
FileSlice FileSlice::head(uint64_t n) const { return sub(0, false, n); }
FileSlice FileSlice::tail_from(uint64_t k) const { return sub(k, true, 0); }

// len - n wraps for n > len, which the rule's first check then refuses.
FileSlice FileSlice::last_bytes(uint64_t n) const { return sub(len() - n, true, 0); }

std::pair<FileSlice, FileSlice> FileSlice::split(uint64_t k) const { return {sub(0, false, k), sub(k, true, 0)}; }

// For n > len() the difference wraps to a huge k, and the head half, evaluated first, is refused
// because its end lies past the slice.
std::pair<FileSlice, FileSlice> FileSlice::split_last(uint64_t n) const { return split(len() - n); }

Result<OwnedBytes> FileSlice::read_all() const { return source_->read_range(start_, end_); }

Result<OwnedBytes> FileSlice::read_range(uint64_t a, uint64_t b) const {
  if (b > len()) {
    fatal("end of requested range exceeds the fileslice length (" + std::to_string(b) + " > " +
          std::to_string(len()) + ")");
  }
  return source_->read_range(start_ + a, start_ + b);
}

std::unique_ptr<ReadFuture> FileSlice::read_range_async(uint64_t a, uint64_t b) const {
  return std::make_unique<SliceReadFuture>(source_, saturating_add(start_, a), saturating_add(start_, b), end_);
}

std::string FileSlice::debug() const {
  return "FileSlice(" + source_->debug() + ", " + std::to_string(start_) + ".." + std::to_string(end_) + ")";
}

}  // namespace trovex
