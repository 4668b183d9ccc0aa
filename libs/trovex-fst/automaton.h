// Automata that restrict an FstStream to the keys they accept. An automaton is any type with a
// copyable State and the four operations below; streams are templates over it, so no per-byte
// call is indirect:
//   State start() const;
//   State accept(const State& s, uint8_t byte) const;
//   bool is_match(const State& s) const;   // a key that leads here is accepted
//   bool can_match(const State& s) const;  // some extension of the path may still be accepted
// All of these are immutable after construction and may be shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "trovex-fst/fst.h"

namespace trovex::fst {

// Accepts every key.
struct MatchAll {
  struct State {};
  State start() const { return {}; }
  State accept(const State&, uint8_t) const { return {}; }
  bool is_match(const State&) const { return true; }
  bool can_match(const State&) const { return true; }
};

// Accepts the keys of a second, in-memory Fst (the terms of a set-of-terms query). The state is
// the node address reached in that set; none once the path has left it.
class FstSetAutomaton {
 public:
  using State = std::optional<uint64_t>;

  explicit FstSetAutomaton(std::shared_ptr<const Fst> set) : set_(std::move(set)) {}

  State start() const { return set_->root_address(); }
  State accept(const State& s, uint8_t byte) const {
    if (!s) return std::nullopt;
    Node node;
    if (!set_->try_node(*s, node)) return std::nullopt;
    const std::optional<uint32_t> i = node.find_input(byte);
    Transition t;
    if (!i || !node.try_transition(*i, t)) return std::nullopt;
    return t.target;
  }
  bool is_match(const State& s) const {
    Node node;
    return s && set_->try_node(*s, node) && node.is_final();
  }
  bool can_match(const State& s) const { return s.has_value(); }

  const Fst& set() const { return *set_; }

 private:
  std::shared_ptr<const Fst> set_;
};

// A DFA's distance record for one state: accepting states carry their exact edit distance.
struct Distance {
  enum class Kind : uint8_t { Exact, AtLeast };
  Kind kind = Kind::AtLeast;
  uint8_t value = 0;
};

// A Levenshtein DFA handed over as tables: 256 u32 transitions per state, state 0 dead, one
// distance record per state, a start state. Built by the fuzzy query from its term.
class LevenshteinDfa {
 public:
  using State = uint32_t;
  static constexpr State kDeadState = 0;

  // REQUIRES: transitions.size() == 256 * distances.size(); every entry and the start state
  // below distances.size().
  LevenshteinDfa(std::vector<uint32_t> transitions, std::vector<Distance> distances, uint32_t initial_state);

  State start() const { return initial_state_; }
  // Fatal "index out of range" for a state outside the tables (a malformed DFA).
  State accept(const State& s, uint8_t byte) const {
    const uint64_t entry = uint64_t{s} * 256 + byte;
    if (entry >= transitions_.size()) out_of_range(entry, transitions_.size());
    return transitions_[entry];
  }
  bool is_match(const State& s) const {
    if (s >= distances_.size()) out_of_range(s, distances_.size());
    return distances_[s].kind == Distance::Kind::Exact;
  }
  bool can_match(const State& s) const { return s != kDeadState; }

  // The distance record of `s`. REQUIRES: s below the number of states.
  Distance distance(State s) const { return distances_.at(s); }
  size_t num_states() const { return distances_.size(); }

 private:
  [[noreturn]] static void out_of_range(uint64_t index, uint64_t len);

  std::vector<uint32_t> transitions_;
  std::vector<Distance> distances_;
  uint32_t initial_state_;
};

}  // namespace trovex::fst
