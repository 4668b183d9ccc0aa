#include "cast/unsent_bytes.h"

#include <algorithm>
#include <utility>

namespace lumenark::cast {

UnsentBytes::Hold::Hold(Hold&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), bytes_(other.bytes_), shared_(other.shared_) {}

UnsentBytes::Hold& UnsentBytes::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    bytes_ = other.bytes_;
    shared_ = other.shared_;
  }
  return *this;
}

void UnsentBytes::Hold::release() {
  if (owner_) owner_->give_back(bytes_, shared_);
  owner_ = nullptr;
}

bool UnsentBytes::admit(std::size_t bytes, std::size_t limit) {
  if (bytes > limit || held_ > limit - bytes) return false;
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  return true;
}

bool UnsentBytes::trim_due(std::size_t peak_bytes) {
  std::lock_guard lock(mutex_);
  if (held_ != 0 || peak_ < peak_bytes) return false;
  peak_ = 0;
  return true;
}

UnsentBytes::Hold UnsentBytes::hold_copy(std::size_t bytes, std::size_t limit) {
  Hold hold;
  std::lock_guard lock(mutex_);
  if (!admit(bytes, limit)) return hold;
  hold.owner_ = this;
  hold.bytes_ = bytes;
  return hold;
}

UnsentBytes::Hold UnsentBytes::hold_shared(const std::shared_ptr<const std::string>& buffer, std::size_t limit) {
  Hold hold;
  std::lock_guard lock(mutex_);
  auto it = shared_.find(buffer.get());
  if (it == shared_.end()) {
    if (!admit(buffer->size(), limit)) return hold;
    it = shared_.emplace(buffer.get(), SharedUse{buffer->size(), 0}).first;
  }
  ++it->second.answers;
  hold.owner_ = this;
  hold.shared_ = buffer.get();
  return hold;
}

std::size_t UnsentBytes::held() {
  std::lock_guard lock(mutex_);
  return held_;
}

void UnsentBytes::give_back(std::size_t bytes, const void* shared) {
  std::lock_guard lock(mutex_);
  if (shared == nullptr) {
    held_ -= bytes;
    return;
  }
  auto it = shared_.find(shared);
  if (it == shared_.end()) return;
  if (--it->second.answers == 0) {
    held_ -= it->second.size;
    shared_.erase(it);
  }
}

}  // namespace lumenark::cast
