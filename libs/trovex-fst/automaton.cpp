/*
 * Checks the shape of the DFA tables once at construction, and words the fatal error for lookups
 * outside them.
 */
#include "trovex-fst/automaton.h"

#include <string>

#include "trovex-common/fatal.h"

namespace trovex::fst {

LevenshteinDfa::LevenshteinDfa(std::vector<uint32_t> transitions, std::vector<Distance> distances,
                               uint32_t initial_state)
    : transitions_(std::move(transitions)), distances_(std::move(distances)), initial_state_(initial_state) {
  // Compares the members, as the parameters are already moved from. Only sizes are checked here; a
  // bad state number shows up when it is looked up.
  if (transitions_.size() != distances_.size() * 256) {
    fatal("assertion failed: LevenshteinDfa needs 256 transitions per state");
  }
}

void LevenshteinDfa::out_of_range(uint64_t index, uint64_t len) {
  fatal("index out of range: the index is " + std::to_string(index) + " but the length is " + std::to_string(len));
}

}  // namespace trovex::fst
