// Fst: an immutable finite-state transducer over bytes, a sorted set of byte keys each mapped to a
// u64 output, read in place from its bytes. Opening reads only the header and the footer; nodes
// are decoded on every visit, within the bytes: a damaged node answers an error (DataCorruption),
// never a read outside them. Copies share the bytes; any number of threads may read one Fst.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "trovex-common/owned_bytes.h"
#include "trovex-common/result.h"
#include "trovex-fst/fst_error.h"

namespace trovex::fst {

enum class NodeKind : uint8_t { EmptyFinal = 0, SingleNext, Single, Multi };

struct Transition {
  uint8_t input = 0;
  uint64_t output = 0;
  uint64_t target = 0;  // node address; 0 is the empty final node
};

// One decoded node: a small value pointing into the Fst's bytes, valid while they live. Only
// Fst::node makes them, after checking that every field of the node lies within the bytes.
class Node {
 public:
  Node() = default;  // the empty final node

  NodeKind kind() const { return kind_; }
  uint64_t address() const { return address_; }
  bool is_final() const { return is_final_; }
  uint64_t final_output() const { return final_output_; }
  uint32_t ntrans() const { return ntrans_; }

  // The number of the transition on `input`, or none.
  std::optional<uint32_t> find_input(uint8_t input) const;
  // The number of the first transition whose input is greater than `input`, or ntrans().
  uint32_t first_transition_above(uint8_t input) const;
  // Transition i. Fails for i >= ntrans() ("assertion failed: i < node.ntrans") and for a target
  // that would lie below address 0 (damaged bytes).
  Result<Transition> transition(uint32_t i) const;
  // The same without building an error: false where transition() fails.
  bool try_transition(uint32_t i, Transition& out) const;

 private:
  friend class Fst;
  uint8_t input_at(uint32_t i) const;

  const uint8_t* data_ = nullptr;  // byte 0 of the Fst
  NodeKind kind_ = NodeKind::EmptyFinal;
  bool is_final_ = true;
  bool has_index_table_ = false;
  uint8_t state_ = 0;
  uint8_t single_input_ = 0;
  uint8_t tsize_ = 0;
  uint8_t osize_ = 0;
  uint32_t ntrans_ = 0;
  uint64_t address_ = 0;
  uint64_t base_ = 0;
  uint64_t top_ = 0;  // Multi: the byte above the first input (T); Single: the pack sizes byte
  uint64_t final_output_ = 0;
};

class Fst {
 public:
  // Checks and reads the header and the footer: Format for fewer than 32 bytes or a root
  // address of 0 in anything but a 32-byte FST, Version for a version other than 1 or 2.
  static FstResult<Fst> open(OwnedBytes bytes);
  static FstResult<Fst> open(std::vector<uint8_t> bytes);

  // The key's output, none when the key is absent; an error only for damaged bytes on its path.
  Result<std::optional<uint64_t>> get(std::span<const uint8_t> key) const;
  // get(key) in each of `fsts` into `outputs` (of the same size), the walks taken a byte at a
  // time side by side so that the memory reads of different FSTs overlap rather than wait on
  // each other. The error of the first FST, in order, whose get fails, with `failed` set to its
  // index (fsts.size() when none fails); the outputs before it are set.
  static Status get_in_each(std::span<const Fst* const> fsts, std::span<const uint8_t> key,
                            std::span<std::optional<uint64_t>> outputs, size_t& failed);

  Result<Node> root() const { return node(root_address_); }
  // The node at `address`; address 0 is the empty final node.
  Result<Node> node(uint64_t address) const;
  // The same without building an error: false for damaged bytes.
  bool try_node(uint64_t address, Node& out) const;

  uint64_t len() const { return key_count_; }
  uint64_t version() const { return version_; }
  uint64_t fst_type() const { return fst_type_; }
  uint64_t root_address() const { return root_address_; }
  const OwnedBytes& bytes() const { return bytes_; }

 private:
  enum class DecodeFault : uint8_t { None, Position, Width };
  DecodeFault decode(uint64_t address, Node& node) const;

  Fst(OwnedBytes bytes, uint64_t version, uint64_t fst_type, uint64_t root_address, uint64_t key_count)
      : bytes_(std::move(bytes)), version_(version), fst_type_(fst_type), root_address_(root_address),
        key_count_(key_count) {}

  OwnedBytes bytes_;
  uint64_t version_;
  uint64_t fst_type_;
  uint64_t root_address_;
  uint64_t key_count_;
};

// The errors damaged node bytes answer.
EngineError fst_damaged_node(uint64_t address);
EngineError fst_damaged_width();

}  // namespace trovex::fst
