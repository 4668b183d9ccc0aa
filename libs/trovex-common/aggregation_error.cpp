/*
 * Creates aggregation errors through one factory per kind and renders them in two forms. A factory
 * fills only the fields its kind uses and leaves the rest at their defaults, and both renderers
 * switch on the kind to read those same fields. Date histogram errors nest a second value whose
 * own debug text appears in either form.
 */
#include "trovex-common/aggregation_error.h"

#include "trovex-common/byte_count.h"
#include "trovex-common/debug_text.h"

namespace trovex {

std::string DateHistogramParseError::debug() const {
  // Indexed by the numeric value of the kind, so the names must stay in the enum's order. A kind
  // added there needs its name here, or the lookup reads past the table.
  static const char* const kNames[] = {"UnitNotRecognized", "NumberMissing", "UnitMissing", "InvalidOffset",
                                       "OutOfBounds"};
  return std::string(kNames[static_cast<size_t>(kind)]) + "(" + debug_quote(text) + ")";
}

AggregationError AggregationError::internal_error(std::string text) {
  return {.kind = Kind::InternalError, .text = std::move(text)};
}
AggregationError AggregationError::invalid_request(std::string text) {
  return {.kind = Kind::InvalidRequest, .text = std::move(text)};
}
AggregationError AggregationError::date_histogram_parse_error(trovex::DateHistogramParseError error) {
  return {.kind = Kind::DateHistogramParseError, .date_error = std::move(error)};
}
AggregationError AggregationError::memory_exceeded(uint64_t limit_bytes, uint64_t current_bytes) {
  return {.kind = Kind::MemoryExceeded, .limit = limit_bytes, .current = current_bytes};
}
AggregationError AggregationError::bucket_limit_exceeded(uint32_t limit, uint32_t current) {
  // Both counts widen from 32 to 64 bits because the fields are shared with the memory kind.
  return {.kind = Kind::BucketLimitExceeded, .limit = limit, .current = current};
}

std::string AggregationError::display() const {
  switch (kind) {
    case Kind::InternalError: return "InternalError: " + debug_quote(text);
    case Kind::InvalidRequest: return "InvalidRequest: " + debug_quote(text);
    case Kind::DateHistogramParseError: return "Date histogram parse error: " + date_error.debug();
    case Kind::MemoryExceeded:
      // Byte counts are formatted for people here, whereas the debug form prints the plain number
      // of bytes.
      return "Aborting aggregation because memory limit was exceeded. Limit: " + byte_count_display(limit) +
             ", Current: " + byte_count_display(current);
    case Kind::BucketLimitExceeded:
      return "Aborting aggregation because bucket limit was exceeded. Limit: " + std::to_string(limit) +
             ", Current: " + std::to_string(current);
  }
  // Reached only if the kind holds a value outside the enumerators, since each case above returns.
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
