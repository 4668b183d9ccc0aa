// Tokenizer throughput in bytes per second, on English ASCII text and on mixed-script text
// (Latin with accents, Greek, Cyrillic, CJK), for each registered chain.
#include <benchmark/benchmark.h>

#include <string>

#include "trovex/tokenizer/tokenizer_manager.h"

namespace {

// Runs a named tokenizer chain over about a mebibyte of repeated sample text and reports bytes and
// tokens per second. Each text is built once, on first use, and is passed in ready-made, so the
// timed loop holds only the tokenizing. Whole copies of the sample are appended until the size is
// reached, so a multi-byte character is not cut and the text may run over by less than one sample.
// The sample must not be empty, or the loop would not end.
std::string repeat_to(const std::string& sample, size_t size_bytes) {
  std::string text;
  while (text.size() < size_bytes) text += sample;
  return text;
}

const std::string& ascii_text() {
  static const std::string text = repeat_to(
      "And the Word was made flesh, and dwelt among us, (and we beheld his glory, the glory as of the only "
      "begotten of the Father,) full of grace and truth. Running, JUMPING and singing in 1611! ",
      1 << 20);
  return text;
}

const std::string& mixed_text() {
  // A hex escape takes in every hex digit that follows, so the literal is split before the final
  // "e" to keep that letter out of the escape.
  static const std::string text = repeat_to(
      "Ünïcode Café naïve \xCE\x91\xCE\xA1\xCE\xA7\xCE\x97 \xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91\xCE\xA3 "
      "\xD0\x92\xD0\xBD\xD0\xB0\xD1\x87\xD0\xB0\xD0\xBB\xD0\xB5 \xD0\xB1\xD1\x8B\xD0\xBB\xD0\xBE "
      "\xE5\xA4\xAA\xE5\x88\x9D\xE6\x9C\x89\xE9\x81\x93 \xC4\xB0stanbul STRASSE stra\xC3\x9F" "e, 42 ",
      1 << 20);
  return text;
}

void run_chain(benchmark::State& state, const char* chain_name, const std::string& text) {
  auto chain = trovex::TokenizerManager().get(chain_name);
  size_t tokens = 0;
  for (auto _ : state) {
    auto cursor = chain->tokenize(text);
    while (cursor->advance()) {
      // Using the token's text pointer keeps the compiler from dropping work whose result is
      // otherwise unused.
      benchmark::DoNotOptimize(cursor->token().text.data());
      ++tokens;
    }
  }
  // Uses the real length, which can exceed the requested 1 << 20.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  // The count runs over all iterations, and kIsRate divides it by the elapsed time.
  state.counters["tokens"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}

void BM_DefaultAscii(benchmark::State& state) { run_chain(state, "default", ascii_text()); }
void BM_DefaultMixed(benchmark::State& state) { run_chain(state, "default", mixed_text()); }
void BM_EnStemAscii(benchmark::State& state) { run_chain(state, "en_stem", ascii_text()); }
void BM_WhitespaceAscii(benchmark::State& state) { run_chain(state, "whitespace", ascii_text()); }
void BM_WhitespaceMixed(benchmark::State& state) { run_chain(state, "whitespace", mixed_text()); }

BENCHMARK(BM_DefaultAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefaultMixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnStemAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhitespaceAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhitespaceMixed)->Unit(benchmark::kMillisecond);

}  // namespace
