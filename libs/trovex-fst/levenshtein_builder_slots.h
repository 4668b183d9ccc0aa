// The fuzzy query's Levenshtein builders: one slot per (distance 0-2, transposition flag) pair,
// each made the first time it is asked for and kept for the life of its owner. Filling a slot is
// once-only, so threads binding fuzzy queries at the same time make each builder once. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "trovex-fst/levenshtein_builder.h"

namespace trovex::fst {

class LevenshteinBuilderSlots {
 public:
  using Factory = LevenshteinAutomatonBuilder (*)(uint8_t max_distance, bool transposition_cost_one);

  // `factory` makes a slot's builder; the tests count its calls.
  explicit LevenshteinBuilderSlots(Factory factory = levenshtein_builder_new) : factory_(factory) {}
  LevenshteinBuilderSlots(const LevenshteinBuilderSlots&) = delete;
  LevenshteinBuilderSlots& operator=(const LevenshteinBuilderSlots&) = delete;

  // The builder of the pair, made on first use. REQUIRES: max_distance <= kMaxLevenshteinDistance.
  const LevenshteinAutomatonBuilder& get(uint8_t max_distance, bool transposition_cost_one);

 private:
  static constexpr size_t kSlots = (kMaxLevenshteinDistance + 1) * 2;

  Factory factory_;
  std::array<std::once_flag, kSlots> once_;
  // Each written once, under its once_ flag, and only read after.
  std::array<std::optional<LevenshteinAutomatonBuilder>, kSlots> builders_;
};

// The process-wide slots, kept until the process ends.
LevenshteinBuilderSlots& process_levenshtein_builders();

}  // namespace trovex::fst
