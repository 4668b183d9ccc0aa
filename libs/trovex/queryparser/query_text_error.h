// QueryTextError: why the query parser refused a user's query text. A kind and the payload that
// kind carries; the user-visible wording is query_text_error_display's alone. Plain value; any
// thread.
//
// Display texts, one per kind ({} stands for the payload):
//   Syntax               "Syntax error in query: {query text}"
//   Unsupported          "Unsupported query: {text}"
//   UnknownField         "Unknown field: {name}"
//   BadInteger           "Not a valid integer: {reason}"
//   BadBase64            "Not valid Base64: {reason}"
//   BadFloat             "Not a valid floating-point number: {reason}"
//   BadBool              "Not a valid boolean: expected true or false"
//   OnlyExclusions       "The query only excludes documents: add a term to search for"
//   NoDefaultField       "No field was named and no default field is set"
//   NotIndexed           "The field {name} is not indexed"
//   NoPositions          "The field {name} has no positions indexed, so it cannot match a phrase"
//   PrefixNeedsTwoTerms  "A phrase prefix needs at least two terms: {text} gives fewer with the
//                         tokenizer {tokenizer}"
//   TokenizerNotFound    "Unknown tokenizer {tokenizer} for the field {field}"
//   BadDate              "Not a valid date: {reason}"
//   BadFacet             "Not a valid facet: {text}"
//   BadIpAddress         "Not a valid IP address: {reason}"
// Reasons of BadInteger: "empty text", "a character that is not a digit", "value too large",
// "value too small"; of BadFloat: "empty text", "not a number".
#pragma once

#include <cstdint>
#include <string>

namespace trovex {

enum class QueryTextErrorKind : uint8_t {
  Syntax = 1,
  Unsupported,
  UnknownField,
  BadInteger,
  BadBase64,
  BadFloat,
  BadBool,
  OnlyExclusions,
  NoDefaultField,
  NotIndexed,
  NoPositions,
  PrefixNeedsTwoTerms,
  TokenizerNotFound,
  BadDate,
  BadFacet,
  BadIpAddress,
};

// Why a number text was refused (BadInteger and BadFloat).
enum class NumberTextFailure : uint8_t {
  None = 0,
  Empty,
  NotADigit,  // integers
  TooLarge,   // integers
  TooSmall,   // signed integers
  NotANumber, // floats
};

// The reason's text: "empty text", "a character that is not a digit", "value too large",
// "value too small", "not a number".
const char* number_text_failure_text(NumberTextFailure failure);

struct QueryTextError {
  QueryTextErrorKind kind = QueryTextErrorKind::Syntax;
  // The first payload: the query text (Syntax), the text (Unsupported, BadFacet), the field name
  // (UnknownField, NotIndexed, NoPositions), the literal text (PrefixNeedsTwoTerms), the
  // tokenizer name (TokenizerNotFound), or the reason (BadBase64, BadDate, BadIpAddress).
  std::string text;
  // The second payload: the tokenizer name (PrefixNeedsTwoTerms) or the field name
  // (TokenizerNotFound); empty otherwise.
  std::string detail;
  // BadInteger and BadFloat only.
  NumberTextFailure number_failure = NumberTextFailure::None;

  static QueryTextError of(QueryTextErrorKind kind, std::string text = {}, std::string detail = {},
                           NumberTextFailure failure = NumberTextFailure::None) {
    QueryTextError error;
    error.kind = kind;
    error.text = std::move(text);
    error.detail = std::move(detail);
    error.number_failure = failure;
    return error;
  }
  static QueryTextError syntax(std::string query) { return of(QueryTextErrorKind::Syntax, std::move(query)); }
  static QueryTextError unsupported(std::string text) { return of(QueryTextErrorKind::Unsupported, std::move(text)); }
  static QueryTextError unknown_field(std::string name) { return of(QueryTextErrorKind::UnknownField, std::move(name)); }
  static QueryTextError bad_integer(NumberTextFailure failure) {
    return of(QueryTextErrorKind::BadInteger, {}, {}, failure);
  }
  static QueryTextError bad_base64(std::string reason) { return of(QueryTextErrorKind::BadBase64, std::move(reason)); }
  static QueryTextError bad_float(NumberTextFailure failure) { return of(QueryTextErrorKind::BadFloat, {}, {}, failure); }
  static QueryTextError bad_bool() { return of(QueryTextErrorKind::BadBool); }
  static QueryTextError only_exclusions() { return of(QueryTextErrorKind::OnlyExclusions); }
  static QueryTextError no_default_field() { return of(QueryTextErrorKind::NoDefaultField); }
  static QueryTextError not_indexed(std::string field) { return of(QueryTextErrorKind::NotIndexed, std::move(field)); }
  static QueryTextError no_positions(std::string field) { return of(QueryTextErrorKind::NoPositions, std::move(field)); }
  static QueryTextError prefix_needs_two_terms(std::string text, std::string tokenizer) {
    return of(QueryTextErrorKind::PrefixNeedsTwoTerms, std::move(text), std::move(tokenizer));
  }
  static QueryTextError tokenizer_not_found(std::string tokenizer, std::string field) {
    return of(QueryTextErrorKind::TokenizerNotFound, std::move(tokenizer), std::move(field));
  }
  static QueryTextError bad_date(std::string reason) { return of(QueryTextErrorKind::BadDate, std::move(reason)); }
  static QueryTextError bad_facet(std::string text) { return of(QueryTextErrorKind::BadFacet, std::move(text)); }
  static QueryTextError bad_ip_address(std::string reason) {
    return of(QueryTextErrorKind::BadIpAddress, std::move(reason));
  }

  friend bool operator==(const QueryTextError&, const QueryTextError&) = default;
};

// "Syntax", "Unsupported", ..., "BadIpAddress".
const char* query_text_error_kind_name(QueryTextErrorKind kind);

// The text shown to the user; see the table above.
std::string query_text_error_display(const QueryTextError& error);

// Kind and payloads, for tests and logs: BadInteger("value too large"),
// PrefixNeedsTwoTerms("a", "raw"), OnlyExclusions.
std::string query_text_error_debug(const QueryTextError& error);

}  // namespace trovex
