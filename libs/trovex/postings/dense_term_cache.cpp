#include "trovex/postings/dense_term_cache.h"

#include <bit>

namespace trovex {

DocId DenseTerm::next_from(DocId target) const {
  size_t w = target >> 6;
  if (w >= words.size()) return END_OF_DOCS;
  uint64_t bits = words[w] & (~uint64_t{0} << (target & 63));
  while (bits == 0) {
    if (++w == words.size()) return END_OF_DOCS;
    bits = words[w];
  }
  return static_cast<DocId>(w * 64 + static_cast<size_t>(std::countr_zero(bits)));
}

std::shared_ptr<const DenseTerm> DenseTermCache::get_or_build(const std::string& key,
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
      slots_.emplace(key, slot);
    }
  }
  std::call_once(slot->once, [&] {
    std::optional<DenseTerm> built = build();
    if (!built) return;
    std::lock_guard guard(lock_);
    if (kept_terms_ >= kMaxTerms) return;
    ++kept_terms_;
    slot->term = std::make_shared<const DenseTerm>(std::move(*built));
  });
  return slot->term;
}

}  // namespace trovex
