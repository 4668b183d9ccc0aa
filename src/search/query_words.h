// The operator's query read as the index read its text: each white-space word goes through the
// body field's own tokenizer, so punctuation, apostrophes, hyphens, typed quotes and letter case
// give the same index words as in the indexed text. Also reads stored text into words the same way
// for the span of the query words. A WordReader owns a tokenizer copy and belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "trovex/index/index.h"
#include "trovex/schema/field.h"
#include "trovex/tokenizer/tokenizer_manager.h"

namespace lumenark::search {

// A query costs one clause group per word and one phrase over all of them, so both are bounded.
inline constexpr std::size_t kMaxQueryWords = 32;
inline constexpr std::size_t kMaxPrefixWords = 4;
inline constexpr std::string_view kQueryTooLong = "That search is too long: at most 32 words";

struct QueryWord {
  std::vector<std::string> tokens;  // the index words it gives; never empty
  std::string whole;                // without trailing stars, lower-cased: for fields of whole values
  bool prefix = false;              // starred, and among the last kMaxPrefixWords starred words
};

struct QueryWords {
  std::vector<QueryWord> words;  // words that give no index word are left out
  bool ends_star = false;        // the query's last byte is "*"
  bool words_left_out = false;   // some word other than stars alone gave no index word
  // Every token of every word, in order.
  std::vector<std::string> terms() const;
};

class WordReader {
 public:
  // The tokenizer the index used for `field`; without one (no text field or an unknown tokenizer)
  // text is cut at characters that are neither letters nor digits and each word lower-cased.
  WordReader(const trovex::Index& index, trovex::Field field);

  // The words the tokenizer makes of the text, in order; no more than `limit` of them.
  std::vector<std::string> words(std::string_view text, std::size_t limit = SIZE_MAX);
  // The tokenizer name, empty when the reader has none.
  const std::string& tokenizer_name() const { return tokenizer_name_; }

 private:
  std::optional<trovex::TokenizerChain> chain_;
  std::string tokenizer_name_;
};

// The query's words split at Unicode white space and read by `reader`: a starred word (one whose
// last byte is "*") loses its trailing stars and its last token is a prefix; only the last
// kMaxPrefixWords starred words stay prefixes, the others are sought whole. Fails with
// kQueryTooLong when the words give more than kMaxQueryWords index words.
[[nodiscard]] Result<QueryWords> read_query_words(WordReader& reader, std::string_view query);

}  // namespace lumenark::search
