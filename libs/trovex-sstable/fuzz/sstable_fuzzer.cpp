// Opens arbitrary bytes as a sorted-string table without values and with byte-range values, then
// looks keys up, walks the index by ordinal and block id, and streams bounded and unbounded
// ranges. Damaged input must come back as an error, never a crash, a read outside the bytes or an
// allocation the input cannot account for.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "trovex-sstable/dictionary.h"

namespace {

using namespace trovex::sstable;

constexpr int kMaxKeysPerStream = 4096;

template <typename V>
void drain(const SSTableDictionary<V>& dictionary, KeyBound lower, KeyBound upper) {
  auto stream = dictionary.range_stream(std::move(lower), std::move(upper));
  if (!stream.ok()) return;
  for (int i = 0; i < kMaxKeysPerStream && stream->advance(); ++i) {
    (void)stream->key();
    (void)stream->value();
  }
}

template <typename V>
void exercise(std::span<const uint8_t> input) {
  auto opened = SSTableDictionary<V>::open_bytes(
      trovex::OwnedBytes::from_vector(std::vector<uint8_t>(input.begin(), input.end())));
  if (!opened.ok()) return;
  const SSTableDictionary<V>& dictionary = *opened;
  const std::span<const uint8_t> probe = input.subspan(0, std::min<size_t>(input.size(), 5));
  (void)dictionary.ordinal_or_next(probe);
  (void)dictionary.ordinal_or_next({});
  for (uint64_t ordinal : {uint64_t{0}, uint64_t{1}, uint64_t{200}, dictionary.term_count(), UINT64_MAX}) {
    auto block = dictionary.index().block_for_ordinal(ordinal);
    if (block.ok()) (void)dictionary.index().block_location(*block);
  }
  for (uint64_t block : {uint64_t{0}, uint64_t{1}, uint64_t{127}, uint64_t{128}, uint64_t{129}, UINT64_MAX}) {
    (void)dictionary.index().block_location(block);
  }
  drain(dictionary, KeyBound::unbounded(), KeyBound::unbounded());
  const std::vector<uint8_t> lo(probe.begin(), probe.end());
  drain(dictionary, KeyBound::included(lo), KeyBound::excluded({0xFF}));
  drain(dictionary, KeyBound::excluded(lo), KeyBound::included(lo));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  exercise<VoidValueReader>(input);
  exercise<RangeValueReader>(input);
  return 0;
}
