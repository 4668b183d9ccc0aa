// Opens arbitrary bytes as an FST, looks keys up, and streams it bounded, unbounded and through a
// set automaton over the same bytes. Damaged input must come back as an error, never a crash or a
// read outside the bytes. Streams are cut off after a fixed number of keys, since a damaged FST
// may share nodes so that it holds exponentially many paths.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "trovex-fst/automaton.h"
#include "trovex-fst/fst.h"
#include "trovex-fst/fst_stream.h"

namespace {

using namespace trovex::fst;

constexpr int kMaxKeysPerStream = 4096;

template <typename A>
void drain(const FstStreamBuilder<A>& builder) {
  trovex::Result<FstStream<A>> stream = builder.into_stream();
  if (!stream.ok()) return;
  for (int i = 0; i < kMaxKeysPerStream; ++i) {
    auto item = stream->next();
    if (!item.ok() || !item->has_value()) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FstResult<Fst> opened = Fst::open(std::vector<uint8_t>(data, data + size));
  if (!opened.ok()) return 0;
  auto fst = std::make_shared<const Fst>(std::move(opened).value());
  // Keys taken from the input itself reach real paths more often than random ones.
  const std::span<const uint8_t> bytes(data, size);
  for (size_t start = 0; start + 1 < size && start < 64; start += 3) {
    (void)fst->get(bytes.subspan(start, std::min<size_t>(size - start, 1 + data[start] % 8)));
  }
  (void)fst->get({});
  MatchAll all;
  drain(FstStreamBuilder<MatchAll>(*fst, all));
  const std::span<const uint8_t> bound = bytes.subspan(16, std::min<size_t>(size - 16, 3));
  drain(FstStreamBuilder<MatchAll>(*fst, all).ge(bound).lt(bytes.subspan(size - 2)));
  drain(FstStreamBuilder<MatchAll>(*fst, all).gt(bound).le(bytes.subspan(size - 3)));
  FstSetAutomaton set(fst);
  drain(FstStreamBuilder<FstSetAutomaton>(*fst, set));
  return 0;
}
