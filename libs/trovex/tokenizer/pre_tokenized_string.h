// PreTokenizedString: a text with tokens computed outside the engine, its compact JSON form and
// the framing stored values and packed documents keep it in (a VInt byte length, then the JSON
// text). Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trovex-common/byte_reader.h"
#include "trovex-common/json/json_result.h"
#include "trovex-common/result.h"
#include "trovex/tokenizer/token.h"

namespace trovex {

struct PreTokenizedString {
  std::string text;
  std::vector<Token> tokens;

  friend bool operator==(const PreTokenizedString&, const PreTokenizedString&) = default;
};

inline constexpr const char* kPreTokenizedParseFailedText = "Failed to parse string data as PreTokenizedString.";
inline constexpr const char* kPreTokenizedDumpFailedText = "Failed to dump PreTokenizedString to json.";
inline constexpr const char* kInvalidUtf8StreamText = "stream did not contain valid UTF-8";

// {"text":...,"tokens":[{"offset_from":0,"offset_to":2,"position":0,"text":"hi","position_length":1}]}:
// members in this order, no white space, standard JSON escapes.
std::string pre_tokenized_string_to_json(const PreTokenizedString& value);

// Reads the object form (members in any order, unknown members skipped, every named member
// required) or the array form of the record and of each token.
JsonResult<PreTokenizedString> pre_tokenized_string_deserialize(std::string_view json);

// Appends the VInt byte length of the JSON text, then the text.
Status binary_write_pre_tokenized_string(const PreTokenizedString& value, std::vector<uint8_t>& out);

// Reads the framing. Errors are IoErrors: InvalidData "Reach end of buffer while reading VInt"
// for a cut length, InvalidData "stream did not contain valid UTF-8", and Other
// "Failed to parse string data as PreTokenizedString." for anything the JSON text gets wrong.
// A length beyond the bytes that remain takes what remains.
Result<PreTokenizedString> binary_read_pre_tokenized_string(ByteReader& cursor);

}  // namespace trovex
