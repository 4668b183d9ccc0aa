/*
 * Turns a distance and flag into an array index and builds that entry under its once flag, so
 * later calls return the same object.
 */
#include "trovex-fst/levenshtein_builder_slots.h"

#include <string>

#include "trovex-common/fatal.h"

namespace trovex::fst {

const LevenshteinAutomatonBuilder& LevenshteinBuilderSlots::get(uint8_t max_distance, bool transposition_cost_one) {
  if (max_distance > kMaxLevenshteinDistance) {
    fatal("assertion failed: no Levenshtein builder slot for distance " + std::to_string(max_distance));
  }
  // Distance 1 with the flag set gives 1 * 2 + 1 = 3; distance 2 gives at most 5, the last index.
  const size_t slot = size_t{max_distance} * 2 + (transposition_cost_one ? 1 : 0);
  std::call_once(once_[slot], [&] { builders_[slot].emplace(factory_(max_distance, transposition_cost_one)); });
  return *builders_[slot];
}

LevenshteinBuilderSlots& process_levenshtein_builders() {
  // Never destroyed, so a query bound during shutdown still finds its builder.
  static LevenshteinBuilderSlots* slots = new LevenshteinBuilderSlots();
  return *slots;
}

}  // namespace trovex::fst
