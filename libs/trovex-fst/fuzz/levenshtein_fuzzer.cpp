// Builds Levenshtein DFAs from arbitrary query text and checks what they answer for an arbitrary
// candidate against a direct edit-distance computation. The first byte picks the distance, the
// transposition and prefix flags; the rest is the query and the candidate, split at the first 0xFE.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trovex-common/fatal.h"
#include "trovex-common/utf8.h"
#include "trovex-fst/levenshtein_builder.h"

namespace {

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const trovex::DecodedChar c = trovex::decode_utf8_at(text, i);
    out.push_back(c.code_point);
    i += c.length;
  }
  return out;
}

uint32_t distance(const std::u32string& a, const std::u32string& b, bool transposition, bool prefix) {
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<uint32_t>> d(n + 1, std::vector<uint32_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = static_cast<uint32_t>(i);
  for (size_t j = 0; j <= m; ++j) d[0][j] = static_cast<uint32_t>(j);
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0u : 1u)});
      if (transposition && i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  if (!prefix) return d[n][m];
  return *std::min_element(d[n].begin(), d[n].end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 48) return 0;
  const uint8_t flags = data[0];
  const uint8_t max_distance = flags % 3;
  const bool transposition = flags & 4;
  const bool prefix = flags & 8;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = rest.find('\xFE');
  const std::string_view query = rest.substr(0, cut);
  const std::string_view candidate = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);

  const trovex::fst::LevenshteinAutomatonBuilder builder =
      trovex::fst::levenshtein_builder_new(max_distance, transposition);
  const trovex::fst::LevenshteinDfa dfa = prefix ? builder.build_prefix_dfa(query) : builder.build_dfa(query);
  uint32_t s = dfa.start();
  for (char c : candidate) s = dfa.accept(s, static_cast<uint8_t>(c));
  const trovex::fst::Distance got = dfa.distance(s);
  const bool accepted = got.kind == trovex::fst::Distance::Kind::Exact;
  // Only well-formed candidates have a distance; the DFA refuses the rest.
  if (!trovex::is_valid_utf8(candidate) || !trovex::is_valid_utf8(query)) {
    if (!trovex::is_valid_utf8(candidate) && accepted) trovex::fatal("accepted malformed UTF-8");
    return 0;
  }
  const uint32_t expected = distance(code_points(query), code_points(candidate), transposition, prefix);
  if (accepted != (expected <= max_distance)) trovex::fatal("acceptance differs from the edit distance");
  if (accepted && got.value != expected) trovex::fatal("recorded distance differs from the edit distance");
  return 0;
}
