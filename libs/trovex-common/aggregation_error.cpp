#include "trovex-common/aggregation_error.h"

#include "trovex-common/byte_count.h"
#include "trovex-common/debug_text.h"

namespace trovex {

std::string DateHistogramParseError::debug() const {
  static const char* const kNames[] = {"UnitNotRecognized", "NumberMissing", "UnitMissing", "InvalidOffset",
                                       "OutOfBounds"};
  return std::string(kNames[static_cast<size_t>(kind)]) + "(" + debug_quote(text) + ")";
}

AggregationError AggregationError::internal_error(std::string text) {
  AggregationError e;
  e.kind = Kind::InternalError;
  e.text = std::move(text);
  return e;
}
AggregationError AggregationError::invalid_request(std::string text) {
  AggregationError e;
  e.kind = Kind::InvalidRequest;
  e.text = std::move(text);
  return e;
}
AggregationError AggregationError::date_histogram_parse_error(trovex::DateHistogramParseError error) {
  AggregationError e;
  e.kind = Kind::DateHistogramParseError;
  e.date_error = std::move(error);
  return e;
}
AggregationError AggregationError::memory_exceeded(uint64_t limit_bytes, uint64_t current_bytes) {
  AggregationError e;
  e.kind = Kind::MemoryExceeded;
  e.limit = limit_bytes;
  e.current = current_bytes;
  return e;
}
AggregationError AggregationError::bucket_limit_exceeded(uint32_t limit, uint32_t current) {
  AggregationError e;
  e.kind = Kind::BucketLimitExceeded;
  e.limit = limit;
  e.current = current;
  return e;
}

std::string AggregationError::display() const {
  switch (kind) {
    case Kind::InternalError: return "InternalError: " + debug_quote(text);
    case Kind::InvalidRequest: return "InvalidRequest: " + debug_quote(text);
    case Kind::DateHistogramParseError: return "Date histogram parse error: " + date_error.debug();
    case Kind::MemoryExceeded:
      return "Aborting aggregation because memory limit was exceeded. Limit: " + byte_count_display(limit) +
             ", Current: " + byte_count_display(current);
    case Kind::BucketLimitExceeded:
      return "Aborting aggregation because bucket limit was exceeded. Limit: " + std::to_string(limit) +
             ", Current: " + std::to_string(current);
  }
  return {};
}

std::string AggregationError::debug() const {
  switch (kind) {
    case Kind::InternalError: return "InternalError(" + debug_quote(text) + ")";
    case Kind::InvalidRequest: return "InvalidRequest(" + debug_quote(text) + ")";
    case Kind::DateHistogramParseError: return "DateHistogramParseError(" + date_error.debug() + ")";
    case Kind::MemoryExceeded:
      return "MemoryExceeded { limit: " + std::to_string(limit) + ", current: " + std::to_string(current) + " }";
    case Kind::BucketLimitExceeded:
      return "BucketLimitExceeded { limit: " + std::to_string(limit) + ", current: " + std::to_string(current) + " }";
  }
  return {};
}

}  // namespace trovex
