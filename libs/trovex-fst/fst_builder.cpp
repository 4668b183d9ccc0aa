/*
 * Turns a run of ascending keys into automaton bytes. insert keeps the path of the latest key on
 * stack_: it walks the prefix shared with the new key, has compile_from freeze the nodes below it,
 * and lets add_suffix append the new tail. Nodes are frozen from the deepest up, so a node's
 * targets have addresses before the node itself is encoded. compile asks the registry for an equal
 * node and appends bytes only when it finds none. finish freezes what is left, then the root, and
 * moves the buffer out.
 */
#include "trovex-fst/fst_builder.h"

#include <algorithm>
#include <string>

#include "trovex-common/fatal.h"
#include "trovex-fst/fst_format.h"
#include "trovex-fst/fst_stream.h"

namespace trovex::fst {
namespace {

// The registry: 10000 groups of two cells, the most recently used node of a group first.
constexpr size_t kRegistryGroups = 10000;
constexpr size_t kRegistryCellsPerGroup = 2;
constexpr size_t kInitialStackNodes = 64;
constexpr size_t kSetInitialCapacityBytes = 10240;

constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

// Applies FNV-1a steps to whole 64-bit words, not to single bytes. The hash only picks a registry
// group and same_node decides equality, so a collision can cost sharing but not correctness.
uint64_t node_hash(const BuilderNode& node) {
  uint64_t h = kFnvOffsetBasis;
  auto mix = [&h](uint64_t v) { h = (h ^ v) * kFnvPrime; };
  mix(node.is_final ? 1 : 0);
  mix(node.final_output);
  for (const Transition& t : node.trans) {
    mix(t.input);
    mix(t.output);
    mix(t.target);
  }
  return h;
}

// Comparing target addresses stands in for comparing subtrees, since children are compiled before
// their parents. If a child was written twice, its parents compare as different and are both kept.
bool same_node(const BuilderNode& a, const BuilderNode& b) {
  if (a.is_final != b.is_final || a.final_output != b.final_output || a.trans.size() != b.trans.size()) return false;
  for (size_t i = 0; i < a.trans.size(); ++i) {
    const Transition& x = a.trans[i];
    const Transition& y = b.trans[i];
    if (x.input != y.input || x.output != y.output || x.target != y.target) return false;
  }
  return true;
}

void add_output(BuilderNode& node, uint64_t surplus) {
  if (node.is_final) node.final_output += surplus;
  for (Transition& t : node.trans) t.output += surplus;
}

// k of a Single* state byte: index + 1 for the 63 most common inputs, else 0 (input byte stored).
uint8_t common_input_code(uint8_t input) {
  // The cast wraps index 255 + 1 to 0, which already means a stored byte. For example t has index
  // 0 and gives 1, while W has index 63, gives 64 and is stored.
  const uint8_t x = static_cast<uint8_t>(COMMON_INPUT_INDEX[input] + 1);
  return x >= 1 && x <= kCommonInputsInState ? x : 0;
}

}  // namespace

FstBuilder::FstBuilder(uint64_t fst_type, size_t initial_capacity_bytes)
    : registry_(kRegistryGroups * kRegistryCellsPerGroup, RegistryCell{{}, kNoAddress}), last_address_(kNoAddress) {
  out_.reserve(std::max<size_t>(initial_capacity_bytes, kFstHeaderBytes));
  write_packed(kFstVersion, 8);
  write_packed(fst_type, 8);
  stack_.reserve(kInitialStackNodes);
  stack_.push_back({});
}

FstStatus FstBuilder::insert(std::span<const uint8_t> key, uint64_t output) {
  if (has_previous_key_) {
    const int order = compare_keys(key, previous_key_);
    if (order == 0) return FstError::duplicate_key(key);
    if (order < 0) return FstError::out_of_order(previous_key_, key);
  }
  previous_key_.assign(key.begin(), key.end());
  has_previous_key_ = true;
  // The empty key sorts before all others, so it can only be the first key accepted. That is why
  // the count is set to 1 and the output goes straight to the root.
  if (key.empty()) {
    key_count_ = 1;
    stack_[0].node.is_final = true;
    stack_[0].node.final_output = output;
    return {};
  }
  uint64_t out = output;
  const size_t prefix = find_common_prefix_and_set_output(key, out);
  if (prefix == key.size()) {
    if (out != 0) fatal("assertion failed: out.is_zero()");
    return {};
  }
  ++key_count_;
  compile_from(prefix);
  add_suffix(key.subspan(prefix), out);
  return {};
}

// Walks the pending path while its bytes match the key, leaving on each transition only the output
// both keys share and pushing the rest one node down. With "ab" at 10 stored and "ac" at 4
// arriving, the transition a drops from 10 to 4, the surplus 6 moves to b, and out becomes 0. The
// sums still give 4 + 6 = 10 and 4 + 0 = 4.
size_t FstBuilder::find_common_prefix_and_set_output(std::span<const uint8_t> key, uint64_t& out) {
  size_t i = 0;
  while (i < key.size()) {
    std::optional<PendingTransition>& last = stack_[i].last;
    if (!last || last->input != key[i]) break;
    const uint64_t common = std::min(last->output, out);
    const uint64_t surplus = last->output - common;
    last->output = common;
    ++i;
    if (surplus > 0) {
      UnfinishedNode& child = stack_[i];
      add_output(child.node, surplus);
      if (child.last) child.last->output += surplus;
    }
    out -= common;
  }
  return i;
}

// Freezes every entry below depth and leaves depth + 1 on the stack. The new top gets its pending
// transition closed with the child's address, so add_suffix can start a fresh one there.
void FstBuilder::compile_from(size_t depth) {
  uint64_t address = kNoAddress;
  while (stack_.size() > depth + 1) {
    UnfinishedNode unfinished = std::move(stack_.back());
    stack_.pop_back();
    // Only the first entry popped, the leaf of the latest key, sees kNoAddress. Address 0 could
    // not serve as this mark because it is a real target.
    if (address == kNoAddress) {
      if (unfinished.last) fatal("assertion failed: unfinished.last.is_none()");
    } else if (unfinished.last) {
      unfinished.node.trans.push_back({unfinished.last->input, unfinished.last->output, address});
    }
    address = compile(unfinished.node);
  }
  UnfinishedNode& top = stack_.back();
  if (top.last) {
    top.node.trans.push_back({top.last->input, top.last->output, address});
    top.last.reset();
  }
}

void FstBuilder::add_suffix(std::span<const uint8_t> bytes, uint64_t out) {
  if (bytes.empty()) return;
  if (stack_.back().last) fatal("assertion failed: self.stack[last].last.is_none()");
  // The whole remaining output goes on the first new transition and the later ones carry 0, so a
  // later key can split it in find_common_prefix_and_set_output.
  stack_.back().last = PendingTransition{bytes[0], out};
  for (size_t i = 1; i < bytes.size(); ++i) {
    stack_.push_back({BuilderNode{}, PendingTransition{bytes[i], 0}});
  }
  UnfinishedNode leaf;
  leaf.node.is_final = true;
  stack_.push_back(std::move(leaf));
}

FstResult<std::vector<uint8_t>> FstBuilder::finish() && {
  compile_from(0);
  if (stack_.size() != 1 || stack_[0].last) fatal("assertion failed: self.stack[0].last.is_none()");
  const uint64_t root_address = compile(stack_[0].node);
  write_packed(key_count_, 8);
  write_packed(root_address, 8);
  return std::move(out_);
}

FstBuilder::RegistryCell& FstBuilder::registry_find(const BuilderNode& node, bool& hit) {
  const size_t group = node_hash(node) % kRegistryGroups;
  RegistryCell* cells = &registry_[group * kRegistryCellsPerGroup];
  for (size_t k = 0; k < kRegistryCellsPerGroup; ++k) {
    // The address test must come with same_node: an unused cell holds a default node, which equals
    // the root of an FST without keys.
    if (cells[k].address != kNoAddress && same_node(cells[k].node, node)) {
      std::rotate(cells, cells + k, cells + k + 1);
      hit = true;
      return cells[0];
    }
  }
  // A miss overwrites the least recently used cell of the group. The caller has to fill in the
  // address once the node is written; until then the cell counts as empty.
  RegistryCell& last = cells[kRegistryCellsPerGroup - 1];
  last.node = node;
  last.address = kNoAddress;
  std::rotate(cells, cells + kRegistryCellsPerGroup - 1, cells + kRegistryCellsPerGroup);
  hit = false;
  return cells[0];
}

uint64_t FstBuilder::compile(const BuilderNode& node) {
  if (node.is_final && node.trans.empty() && node.final_output == 0) return kEmptyFinalAddress;
  bool hit = false;
  RegistryCell& cell = registry_find(node, hit);
  if (hit) return cell.address;
  if (node.trans.size() > 256) fatal("assertion failed: node.trans.len() <= 256");
  if (node.trans.size() == 1 && !node.is_final) {
    // The short form stores neither output nor target, so it fits only when the target is the node
    // written immediately before. A registry hit leaves last_address_ alone for that reason.
    if (node.trans[0].output == 0 && node.trans[0].target == last_address_) {
      write_single_next(node);
    } else {
      write_single(node);
    }
  } else {
    write_multi(node);
  }
  // A node's address is the offset of its state byte, which each writer appends last.
  last_address_ = out_.size() - 1;
  cell.address = last_address_;
  return last_address_;
}

void FstBuilder::write_packed(uint64_t value, unsigned nbytes) {
  if (!(pack_size(value) <= nbytes && nbytes <= kMaxPackBytes)) {
    fatal("assertion failed: pack_size(n as u64) <= nbytes && nbytes <= 8");
  }
  for (unsigned i = 0; i < nbytes; ++i) out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void FstBuilder::write_single_next(const BuilderNode& node) {
  const uint8_t input = node.trans[0].input;
  const uint8_t k = common_input_code(input);
  if (k == 0) out_.push_back(input);
  out_.push_back(kStateSingleNext | k);
}

void FstBuilder::write_single(const BuilderNode& node) {
  const Transition& t = node.trans[0];
  const uint64_t base = out_.size();
  unsigned osize = 0;
  if (t.output != 0) {
    osize = pack_size(t.output);
    write_packed(t.output, osize);
  }
  // Targets are stored as distances back from this node's first byte. A real target lies before
  // base, so its distance is at least 1 and 0 is free for the empty final node.
  const uint64_t delta = t.target == kEmptyFinalAddress ? 0 : base - t.target;
  const unsigned tsize = pack_size(delta);
  write_packed(delta, tsize);
  out_.push_back(static_cast<uint8_t>(tsize << 4 | osize));
  const uint8_t k = common_input_code(t.input);
  if (k == 0) out_.push_back(t.input);
  out_.push_back(kStateSingle | k);
}

void FstBuilder::write_multi(const BuilderNode& node) {
  const uint64_t base = out_.size();
  const size_t n = node.trans.size();
  auto delta_of = [base](const Transition& t) { return t.target == kEmptyFinalAddress ? 0 : base - t.target; };
  unsigned tsize = 0;
  unsigned osize = 0;
  bool any_output = node.final_output != 0;
  unsigned widest_output = pack_size(node.final_output);
  for (const Transition& t : node.trans) {
    tsize = std::max(tsize, pack_size(delta_of(t)));
    any_output = any_output || t.output != 0;
    widest_output = std::max(widest_output, pack_size(t.output));
  }
  if (tsize > kMaxPackBytes) fatal("assertion failed: size <= 8");
  // pack_size(0) is 1, so the width alone cannot show that all outputs are 0; any_output does, and
  // then no output bytes are written.
  if (any_output) osize = widest_output;
  if (node.is_final && osize > 0) write_packed(node.final_output, osize);
  if (osize > 0) {
    for (size_t i = n; i-- > 0;) write_packed(node.trans[i].output, osize);
  }
  for (size_t i = n; i-- > 0;) write_packed(delta_of(node.trans[i]), tsize);
  for (size_t i = n; i-- > 0;) out_.push_back(node.trans[i].input);
  if (n > kIndexTableThreshold) {
    const size_t table = out_.size();
    out_.resize(table + kIndexTableBytes, kIndexTableNoTransition);
    for (size_t i = 0; i < n; ++i) out_[table + node.trans[i].input] = static_cast<uint8_t>(i);
  }
  out_.push_back(static_cast<uint8_t>(tsize << 4 | osize));
  uint8_t count_in_state = 0;
  if (n >= 1 && n <= kMaxStateCount) {
    count_in_state = static_cast<uint8_t>(n);
  } else {
    // A zero count in the state byte announces this count byte, used for 0 or more than 63
    // transitions. 256 does not fit in a byte, and 1 is free to stand for it because a single
    // transition is counted in the state byte.
    out_.push_back(n == 256 ? kCountByte256 : static_cast<uint8_t>(n));
  }
  out_.push_back(static_cast<uint8_t>((node.is_final ? kStateMultiFinal : 0) | count_in_state));
}

FstResult<Fst> build_fst_set(std::span<const std::vector<uint8_t>> keys) {
  FstBuilder builder(0, kSetInitialCapacityBytes);
  for (const std::vector<uint8_t>& key : keys) {
    FstStatus status = builder.insert(key, 0);
    if (!status.ok()) return status.error();
  }
  FstResult<std::vector<uint8_t>> bytes = std::move(builder).finish();
  if (!bytes.ok()) return bytes.error();
  return Fst::open(std::move(bytes).value());
}

}  // namespace trovex::fst
