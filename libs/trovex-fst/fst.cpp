/*
 * Reads a transducer in place, decoding a node each time a walk reaches it. A node is addressed by
 * its highest byte, the state byte, and its fields follow downwards, so decoding steps down from
 * the address and checks each step against address 0. The decoded node keeps offsets into the
 * bytes, and the transition readers load from them without checking again. Lookups add up the
 * outputs along the key's path. They use the variants that return a bool, and build an error only
 * once something has failed.
 */
#include "trovex-fst/fst.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "trovex-common/fatal.h"
#include "trovex-common/little_endian.h"
#include "trovex-fst/fst_format.h"

namespace trovex::fst {
EngineError fst_damaged_node(uint64_t address) {
  return EngineError::data_corruption("Fst node at address " + std::to_string(address) +
                                      " reaches outside the FST bytes");
}

EngineError fst_damaged_width() {
  return EngineError::data_corruption(
      "assertion failed: 1 <= nbytes && nbytes <= out.len() && nbytes <= buf.len()");
}

FstResult<Fst> Fst::open(std::vector<uint8_t> bytes) { return open(OwnedBytes::from_vector(std::move(bytes))); }

FstResult<Fst> Fst::open(OwnedBytes bytes) {
  const uint64_t length = bytes.len();
  // This comes first because the fixed reads below need it: 16 bytes at the front for version and
  // type, 16 at the end for key count and root address.
  if (length < kFstMinBytes) return FstError::format();
  const uint8_t* p = bytes.data();
  const uint64_t version = load_le_bytes(p, 8);
  if (version != 1 && version != 2) return FstError::version(kFstVersion, version);
  const uint64_t root = load_le_bytes(p + length - 8, 8);
  if (root == kEmptyFinalAddress && length != kFstMinBytes) return FstError::format();
  const uint64_t key_count = load_le_bytes(p + length - 16, 8);
  const uint64_t fst_type = load_le_bytes(p + 8, 8);
  // The root address is not compared with the length here; decode does that when the root is
  // visited.
  return Fst(std::move(bytes), version, fst_type, root, key_count);
}

Result<Node> Fst::node(uint64_t address) const {
  Node node;
  switch (decode(address, node)) {
    case DecodeFault::None: return node;
    case DecodeFault::Width: return fst_damaged_width();
    case DecodeFault::Position: break;
  }
  return fst_damaged_node(address);
}

bool Fst::try_node(uint64_t address, Node& node) const { return decode(address, node) == DecodeFault::None; }

Fst::DecodeFault Fst::decode(uint64_t address, Node& node) const {
  // Callers reuse one Node along a walk, so the reset keeps an index table flag or final output
  // from leaking into the next node. It also is the whole answer for address 0.
  node = Node();
  if (address == kEmptyFinalAddress) return DecodeFault::None;
  const uint8_t* data = bytes_.data();
  if (address >= bytes_.len()) return DecodeFault::Position;
  node.data_ = data;
  node.address_ = address;
  const uint8_t state = data[address];
  node.state_ = state;
  const uint8_t low = state & kStateLowMask;
  switch (state & kStateKindMask) {
    case kStateSingleNext: {
      node.kind_ = NodeKind::SingleNext;
      node.is_final_ = false;
      node.ntrans_ = 1;
      uint64_t base = address;
      // Low bits of 0 mean the input has a byte of its own below the state byte; otherwise they
      // number an entry of the common inputs, counted from 1. With address 40 the target is 38 in
      // the first case and 39 in the second.
      if (low == 0) {
        if (address < 1) return DecodeFault::Position;
        base = address - 1;
        node.single_input_ = data[base];
      } else {
        node.single_input_ = COMMON_INPUT_BYTES[low - 1];
      }
      if (base < 1) return DecodeFault::Position;  // its target, base - 1, would lie below address 0
      node.base_ = base;
      return DecodeFault::None;
    }
    case kStateSingle: {
      node.kind_ = NodeKind::Single;
      node.is_final_ = false;
      node.ntrans_ = 1;
      uint64_t pos = address;
      if (low == 0) {
        if (pos < 1) return DecodeFault::Position;
        --pos;
        node.single_input_ = data[pos];
      } else {
        node.single_input_ = COMMON_INPUT_BYTES[low - 1];
      }
      if (pos < 1) return DecodeFault::Position;
      --pos;
      const uint8_t sizes = data[pos];
      node.tsize_ = sizes >> 4;
      node.osize_ = sizes & 0x0F;
      // Both widths are checked before any load uses them. An output width of 0 is valid and means
      // output 0, but a target always needs at least one byte.
      if (node.tsize_ < 1 || node.tsize_ > kMaxPackBytes || node.osize_ > kMaxPackBytes) return DecodeFault::Width;
      if (pos < uint64_t{node.tsize_} + node.osize_) return DecodeFault::Position;
      node.top_ = pos;
      // With the sizes byte 0x21 at 39, the two delta bytes are at 37 and 38, the output is at 36,
      // and base_ is 36.
      node.base_ = pos - node.tsize_ - node.osize_;
      return DecodeFault::None;
    }
    default: {
      node.kind_ = NodeKind::Multi;
      node.is_final_ = (state & kStateMultiFinal) != 0;
      uint64_t pos = address;
      uint32_t n = low;
      if (low == 0) {
        if (pos < 1) return DecodeFault::Position;
        --pos;
        const uint8_t count = data[pos];
        // A byte can't hold 256, so one count value stands for it.
        n = count == kCountByte256 ? 256 : count;
      }
      if (pos < 1) return DecodeFault::Position;
      --pos;
      const uint8_t sizes = data[pos];
      node.tsize_ = sizes >> 4;
      node.osize_ = sizes & 0x0F;
      if (node.osize_ > kMaxPackBytes) return DecodeFault::Width;
      // A node without transitions stores no targets, so its target width may be 0.
      if (n > 0 && (node.tsize_ < 1 || node.tsize_ > kMaxPackBytes)) return DecodeFault::Width;
      node.ntrans_ = n;
      uint64_t top = pos;
      if (n > kIndexTableThreshold && version_ >= kFstVersionWithIndexTable) {
        if (top < kIndexTableBytes) return DecodeFault::Position;
        top -= kIndexTableBytes;
        node.has_index_table_ = true;
      }
      node.top_ = top;
      // With top 100, three transitions, target width 2, output width 1 and a final output, this
      // comes to 13: inputs at 97 to 99, deltas at 91 to 96, outputs at 88 to 90, and the final
      // output at 87, which is base_.
      uint64_t below = uint64_t{n} * (1 + node.tsize_ + node.osize_);
      const bool has_final_output = node.is_final_ && node.osize_ > 0;
      if (has_final_output) below += node.osize_;
      if (top < below) return DecodeFault::Position;
      node.base_ = top - below;
      if (has_final_output) node.final_output_ = load_le_bytes(data + node.base_, node.osize_);
      return DecodeFault::None;
    }
  }
}

// Inputs run downwards from top_, so transition 0 has the highest address. REQUIRES: i < ntrans_,
// which is not checked here.
uint8_t Node::input_at(uint32_t i) const {
  if (kind_ == NodeKind::Multi) return data_[top_ - 1 - i];
  return single_input_;
}

std::optional<uint32_t> Node::find_input(uint8_t input) const {
  switch (kind_) {
    case NodeKind::EmptyFinal: return std::nullopt;
    case NodeKind::SingleNext:
    case NodeKind::Single:
      if (single_input_ == input) return 0u;
      return std::nullopt;
    case NodeKind::Multi: break;
  }
  if (has_index_table_) {
    // The table sits between the inputs and the pack sizes byte: [top_, top_ + 256).
    const uint8_t entry = data_[top_ + input];
    // An entry at or above the transition count marks an absent input. A node with all 256
    // transitions has no such entry.
    if (entry >= ntrans_) return std::nullopt;
    return entry;
  }
  for (uint32_t i = 0; i < ntrans_; ++i) {
    if (data_[top_ - 1 - i] == input) return i;
  }
  return std::nullopt;
}

// Answers the first match in stored order, which is the next input in key order as long as the
// inputs are stored ascending. For inputs a, c, f, asking above c gives 2 and above f gives 3.
uint32_t Node::first_transition_above(uint8_t input) const {
  for (uint32_t i = 0; i < ntrans_; ++i) {
    if (input_at(i) > input) return i;
  }
  return ntrans_;
}

bool Node::try_transition(uint32_t i, Transition& out) const {
  if (i >= ntrans_) return false;
  switch (kind_) {
    case NodeKind::EmptyFinal: return false;
    case NodeKind::SingleNext:
      out = {single_input_, 0, base_ - 1};
      return true;
    case NodeKind::Single: {
      const uint64_t delta = load_le_bytes(data_ + top_ - tsize_, tsize_);
      const uint64_t output = osize_ == 0 ? 0 : load_le_bytes(data_ + base_, osize_);
      // Targets are stored as distances down from base_, so a larger delta would wrap below
      // address 0. A delta of 0 is reserved for the empty final node: base 36 with delta 6 leads
      // to 30, with delta 0 to address 0.
      if (delta > base_) return false;
      out = {single_input_, output, delta == 0 ? 0 : base_ - delta};
      return true;
    }
    case NodeKind::Multi: {
      const uint64_t n = ntrans_;
      // Deltas and then outputs are stored downwards too, in transition order. In a node with top
      // 100, three transitions and widths 2 and 1, transition 1 has its delta at 93 and its output
      // at 89.
      const uint64_t delta = load_le_bytes(data_ + top_ - n - (i + 1) * uint64_t{tsize_}, tsize_);
      const uint64_t output =
          osize_ == 0 ? 0 : load_le_bytes(data_ + top_ - n - n * tsize_ - (i + 1) * uint64_t{osize_}, osize_);
      if (delta > base_) return false;
      out = {data_[top_ - 1 - i], output, delta == 0 ? 0 : base_ - delta};
      return true;
    }
  }
  return false;
}

Result<Transition> Node::transition(uint32_t i) const {
  if (i >= ntrans_) return EngineError::data_corruption("assertion failed: i < node.ntrans");
  Transition t;
  if (!try_transition(i, t)) return fst_damaged_node(address_);
  return t;
}

Result<std::optional<uint64_t>> Fst::get(std::span<const uint8_t> key) const {
  Node node;
  // try_node says only that decoding failed; decoding again through node() finds out which error
  // to answer.
  if (!try_node(root_address_, node)) return this->node(root_address_).error();
  uint64_t out = 0;
  for (uint8_t b : key) {
    const std::optional<uint32_t> i = node.find_input(b);
    if (!i) return std::optional<uint64_t>();
    Transition t;
    if (!node.try_transition(*i, t)) return fst_damaged_node(node.address());
    // Each step adds its share: transitions with 5 and 2 and a final output of 1 give 8. An empty
    // key skips the loop and is answered by the root alone.
    out += t.output;
    if (!try_node(t.target, node)) return this->node(t.target).error();
  }
  if (!node.is_final()) return std::optional<uint64_t>();
  return std::optional<uint64_t>(out + node.final_output());
}

Status Fst::get_in_each(std::span<const Fst* const> fsts, std::span<const uint8_t> key,
                        std::span<std::optional<uint64_t>> outputs, size_t& failed) {
  const size_t n = fsts.size();
  failed = n;
  if (outputs.size() != n) fatal("Fst::get_in_each: one output per FST");
  // Each walk stands on its next node's address, decoded once the other walks have asked for
  // theirs. The first failure in order is answered, so a walk after a failed one stops.
  struct Walk {
    uint64_t address = 0;
    uint64_t out = 0;
    bool active = true;
  };
  constexpr size_t kBatch = 32;
  std::array<Walk, kBatch> walks;
  for (size_t first = 0; first < n; first += kBatch) {
    const size_t count = std::min(kBatch, n - first);
    // Restarts the slots this batch uses; in a short last batch the slots from `count` on are left
    // over and not read.
    for (size_t k = 0; k < count; ++k) walks[k] = Walk{fsts[first + k]->root_address_, 0, true};
    std::optional<EngineError> failure;
    size_t failed_at = count;
    // One round more than the key has bytes: the last one decodes the node the key ended on and
    // asks whether it is final.
    for (size_t step = 0; step <= key.size(); ++step) {
      bool any = false;
      // After a failure only the walks before it go on. One of them may still fail in a later
      // round, and it then replaces the recorded failure, which keeps the answer the first in
      // order.
      for (size_t k = 0; k < failed_at; ++k) {
        Walk& walk = walks[k];
        if (!walk.active) continue;
        const Fst& fst = *fsts[first + k];
        // Cleared up front, so a walk that ends, misses or fails stays stopped; it is set again
        // only after a successful step.
        walk.active = false;
        Node node;
        if (!fst.try_node(walk.address, node)) {
          failure = fst.node(walk.address).error();
          failed_at = k;
          break;
        }
        if (step == key.size()) {
          outputs[first + k] = node.is_final() ? std::optional<uint64_t>(walk.out + node.final_output()) : std::nullopt;
          continue;
        }
        const std::optional<uint32_t> i = node.find_input(key[step]);
        if (!i) {
          outputs[first + k] = std::nullopt;
          continue;
        }
        Transition t;
        if (!node.try_transition(*i, t)) {
          failure = fst_damaged_node(node.address());
          failed_at = k;
          break;
        }
        walk.out += t.output;
        walk.address = t.target;
        walk.active = true;
        any = true;
        // A node's bytes lie at and below its address.
        if (t.target < fst.bytes_.len()) {
          const uint8_t* at = fst.bytes_.data() + t.target;
          __builtin_prefetch(at);
          if (t.target >= 64) __builtin_prefetch(at - 64);
        }
      }
      if (!any) break;
    }
    // Every walk before the failed one has ended by now, none of them failing.
    if (failure) {
      failed = first + failed_at;
      // Later batches are not started. Outputs after the failed index may or may not have been
      // written, so callers can rely only on those before it.
      return std::move(*failure);
    }
  }
  return ok_status();
}

}  // namespace trovex::fst
