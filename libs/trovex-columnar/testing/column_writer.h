// Test fixture writer for the bytes of one column: u64 values sections of each codec, optional
// and multi-valued column indexes, compact-space IP values, and whole numeric or dictionary
// columns. It writes the layouts of column_format.h from the parameters a test gives, without
// the readers' code, so that tests can also write damaged variants. Test-only; single-threaded.
#pragma once

#include <cstdint>
#include <vector>

namespace trovex::columnar::testing {

using Bytes = std::vector<uint8_t>;
using U128 = unsigned __int128;

struct StatsFixture {
  uint64_t min = 0;
  uint64_t gcd = 1;
  uint64_t amplitude = 0;
  uint64_t row_count = 0;
};

// The stats header of plain stored values: their min, the gcd of their distances to it (1 when
// all are equal), the amplitude and the count.
StatsFixture stats_of(const std::vector<uint64_t>& values);

// Codec 0: the packed values (v - min) / gcd at the width the header implies.
Bytes bitpacked_section(const std::vector<uint64_t>& values);
// Codec 0 with a header as given and the packed values as given (for damaged sections).
Bytes bitpacked_section_raw(const StatsFixture& stats, const std::vector<uint64_t>& packed, uint8_t num_bits);

// Codec 1 with an explicit line and residuals.
Bytes linear_section(const StatsFixture& stats, uint64_t slope, uint64_t intercept, uint8_t num_bits,
                     const std::vector<uint64_t>& residuals);

// Codec 1 fitted to plain stored values with the given slope: the intercept is the lowest value
// below the line, the residuals what lies above it.
Bytes linear_section_of(const std::vector<uint64_t>& values, uint64_t slope);

struct BlockFixture {
  uint64_t slope = 0;
  uint64_t intercept = 0;
  uint8_t num_bits = 0;
  std::vector<uint64_t> residuals;  // up to 512; a full block takes 64 * num_bits bytes
};
// Codec 2: the residuals of every block, the metas, their u32 length.
Bytes blockwise_section(const StatsFixture& stats, const std::vector<BlockFixture>& blocks);

// Codec 2 fitted to plain stored values, every block with the given slope over (v - min) / gcd.
Bytes blockwise_section_of(const std::vector<uint64_t>& values, uint64_t slope);

// An optional index's payload (without the code byte) for the ascending documents `docs`.
Bytes optional_index_payload(uint32_t num_docs, const std::vector<uint32_t>& docs);

// Column index bytes with their code byte.
Bytes full_index();
Bytes optional_index(uint32_t num_docs, const std::vector<uint32_t>& docs);
// Version 1: `starts` has num_docs + 1 entries.
Bytes multivalued_index_v1(const std::vector<uint64_t>& starts);
// Version 2: `docs` are the documents with values; `starts` has docs.size() + 1 entries.
Bytes multivalued_index_v2(uint32_t num_docs, const std::vector<uint32_t>& docs, const std::vector<uint64_t>& starts);

struct CompactRangeFixture {
  U128 start;
  U128 end;  // inclusive
};
// Compact-space values: header VInt, codec 1, packed codes, footer, u32 footer length.
Bytes compact_space_section(const std::vector<CompactRangeFixture>& ranges, const std::vector<uint32_t>& codes,
                            uint8_t num_bits, U128 min_value, U128 max_value, uint8_t codec = 1);

// index | values | u32 index length.
Bytes numeric_column(const Bytes& index, const Bytes& values);
// dictionary | numeric column of ordinals | u32 dictionary length.
Bytes dictionary_column(const Bytes& dictionary, const Bytes& ordinal_column);

void append_vint_u128(Bytes& out, U128 value);

}  // namespace trovex::columnar::testing
