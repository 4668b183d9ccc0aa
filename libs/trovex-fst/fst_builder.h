// FstBuilder: writes the FST byte format from keys given in strictly ascending order, in one pass,
// into an in-memory buffer. Only the path of the latest key is kept unfinished; every node that
// can no longer change is written at once, and a node identical to one written recently is shared
// through a small fixed registry. Call order: insert... then finish once. One caller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "trovex-fst/fst.h"
#include "trovex-fst/fst_error.h"

namespace trovex::fst {

struct BuilderNode {
  std::vector<Transition> trans;  // increasing input order
  uint64_t final_output = 0;
  bool is_final = false;
};

class FstBuilder {
 public:
  // Writes the header (version 2, `fst_type`).
  explicit FstBuilder(uint64_t fst_type = 0, size_t initial_capacity_bytes = 0);
  FstBuilder(FstBuilder&&) = default;
  FstBuilder& operator=(FstBuilder&&) = default;

  // DuplicateKey for a key equal to the previous one, OutOfOrder for a smaller one; a refused
  // key leaves the builder as it was.
  FstStatus insert(std::span<const uint8_t> key, uint64_t output);
  // Writes the remaining nodes and the footer; answers the FST bytes.
  FstResult<std::vector<uint8_t>> finish() &&;

  uint64_t bytes_written() const { return out_.size(); }

 private:
  struct PendingTransition {
    uint8_t input;
    uint64_t output;
  };
  struct UnfinishedNode {
    BuilderNode node;
    std::optional<PendingTransition> last;
  };
  struct RegistryCell {
    BuilderNode node;
    uint64_t address;
  };

  size_t find_common_prefix_and_set_output(std::span<const uint8_t> key, uint64_t& out);
  void compile_from(size_t depth);
  void add_suffix(std::span<const uint8_t> bytes, uint64_t out);
  uint64_t compile(const BuilderNode& node);
  // The registry cell that holds `node`, or the cell now reserved for it (its address is 1).
  RegistryCell& registry_find(const BuilderNode& node, bool& hit);

  void write_single_next(const BuilderNode& node);
  void write_single(const BuilderNode& node);
  void write_multi(const BuilderNode& node);
  void write_packed(uint64_t value, unsigned nbytes);

  std::vector<uint8_t> out_;
  std::vector<UnfinishedNode> stack_;
  std::vector<RegistryCell> registry_;
  std::vector<uint8_t> previous_key_;
  bool has_previous_key_ = false;
  uint64_t last_address_;
  uint64_t key_count_ = 0;
};

// An Fst of `keys` (ascending, each with output 0) built in memory.
FstResult<Fst> build_fst_set(std::span<const std::vector<uint8_t>> keys);

}  // namespace trovex::fst
