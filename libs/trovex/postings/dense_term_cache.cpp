/*
 * Splits the work in two: the map is read and filled under the lock, while a build runs outside it
 * under the slot's once flag, so a slow build holds up no other key.
 */
#include "trovex/postings/dense_term_cache.h"

namespace trovex {

std::shared_ptr<const DenseTerm> DenseTermCache::get_or_build(std::string_view key,
                                                              const std::function<std::optional<DenseTerm>()>& build) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard guard(lock_);
    auto found = slots_.find(key);
    if (found != slots_.end()) {
      slot = found->second;
    } else {
      if (slots_.size() >= kMaxKeys || kept_terms_ >= kMaxTerms) return nullptr;
      slot = std::make_shared<Slot>();
      slots_.emplace(std::string(key), slot);
    }
  }
  std::call_once(slot->once, [&] {
    std::optional<DenseTerm> built = build();
    // An empty answer still completes the once flag, so the slot keeps its null term and later
    // calls do not build again.
    if (!built) return;
    std::lock_guard guard(lock_);
    if (kept_terms_ >= kMaxTerms) return;
    ++kept_terms_;
    slot->term = std::make_shared<const DenseTerm>(std::move(*built));
  });
  return slot->term;
}

std::shared_ptr<const DenseTerm> DenseTermCache::find(std::string_view key) {
  // A slot's term is set under the lock, so reading it there needs no wait for its build.
  std::lock_guard guard(lock_);
  auto found = slots_.find(key);
  return found != slots_.end() ? found->second->term : nullptr;
}

}  // namespace trovex
