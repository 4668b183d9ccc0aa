// `GiveBack`, what a holder took from a budget or a set of places (a body's share, an answer's
// unsent bytes, a sound or viewer-work place), handed back to its owner exactly once: when
// destroyed, assigned over or reset. Move-only; empty when made empty or moved from. A give-back is
// used from one thread at a time; the owner's give_back(const What&) is thread-safe.
#pragma once

#include <utility>

namespace lumenark::cast {

// `Owner` is a pointer (or shared pointer) to the owner, whose give_back(const What&) the template
// calls (a private one, the owner naming `template <typename, typename> friend class GiveBack`).
template <typename Owner, typename What>
class GiveBack {
 public:
  GiveBack() = default;
  GiveBack(Owner owner, What what) : owner_(std::move(owner)), what_(std::move(what)) {}
  GiveBack(GiveBack&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)), what_(std::move(other.what_)) {}
  GiveBack& operator=(GiveBack&& other) noexcept {
    if (this != &other) {
      reset();
      owner_ = std::exchange(other.owner_, nullptr);
      what_ = std::move(other.what_);
    }
    return *this;
  }
  GiveBack(const GiveBack&) = delete;
  GiveBack& operator=(const GiveBack&) = delete;
  ~GiveBack() { reset(); }

  explicit operator bool() const { return owner_ != nullptr; }
  // Gives it back now; nothing when empty.
  void reset() {
    if (owner_) {
      Owner owner = std::exchange(owner_, nullptr);
      owner->give_back(what_);
    }
  }

 private:
  Owner owner_ = nullptr;
  What what_{};
};

}  // namespace lumenark::cast
