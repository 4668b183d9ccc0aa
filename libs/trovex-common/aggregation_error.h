// AggregationError: carried by the engine error for its texts only; nothing in this program
// aggregates. Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace trovex {

struct DateHistogramParseError {
  enum class Kind : unsigned char { UnitNotRecognized, NumberMissing, UnitMissing, InvalidOffset, OutOfBounds };
  Kind kind = Kind::UnitNotRecognized;
  std::string text;

  // The kind's name, then the text quoted in parentheses: UnitMissing("1").
  std::string debug() const;
};

struct AggregationError {
  enum class Kind : unsigned char { InternalError, InvalidRequest, DateHistogramParseError, MemoryExceeded, BucketLimitExceeded };
  Kind kind = Kind::InternalError;
  std::string text{};                        // InternalError, InvalidRequest
  trovex::DateHistogramParseError date_error{};  // DateHistogramParseError
  uint64_t limit = 0;                        // MemoryExceeded (bytes), BucketLimitExceeded (u32 range)
  uint64_t current = 0;

  static AggregationError internal_error(std::string text);
  static AggregationError invalid_request(std::string text);
  static AggregationError date_histogram_parse_error(trovex::DateHistogramParseError error);
  static AggregationError memory_exceeded(uint64_t limit_bytes, uint64_t current_bytes);
  static AggregationError bucket_limit_exceeded(uint32_t limit, uint32_t current);

  std::string display() const;
  std::string debug() const;
};

}  // namespace trovex
