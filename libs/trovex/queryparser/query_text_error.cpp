/*
 * Turns a query text error into words in two forms: a sentence for the user and a compact
 * kind-with-payload text for tests and logs. Both pick the wording by kind, and the kind also
 * decides which members of the error are read. Number errors take their reason from the failure
 * code through a shared helper, while the others use the stored texts. The functions keep no state
 * and build a new string on each call.
 */
#include "trovex/queryparser/query_text_error.h"

#include "trovex-common/debug_text.h"

namespace trovex {

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// here when a failure is added. The return after it covers values outside the enum.
const char* number_text_failure_text(NumberTextFailure failure) {
  switch (failure) {
    // None goes with errors that are not about numbers, so it has no words.
    case NumberTextFailure::None: return "";
    case NumberTextFailure::Empty: return "empty text";
    case NumberTextFailure::NotADigit: return "a character that is not a digit";
    case NumberTextFailure::TooLarge: return "value too large";
    case NumberTextFailure::TooSmall: return "value too small";
    case NumberTextFailure::NotANumber: return "not a number";
  }
  return "";
}

// These names are part of the debug text, which the parser tests compare literally; renaming one
// breaks their expected strings.
const char* query_text_error_kind_name(QueryTextErrorKind kind) {
  switch (kind) {
    case QueryTextErrorKind::Syntax: return "Syntax";
    case QueryTextErrorKind::Unsupported: return "Unsupported";
    case QueryTextErrorKind::UnknownField: return "UnknownField";
    case QueryTextErrorKind::BadInteger: return "BadInteger";
    case QueryTextErrorKind::BadBase64: return "BadBase64";
    case QueryTextErrorKind::BadFloat: return "BadFloat";
    case QueryTextErrorKind::BadBool: return "BadBool";
    case QueryTextErrorKind::OnlyExclusions: return "OnlyExclusions";
    case QueryTextErrorKind::NoDefaultField: return "NoDefaultField";
    case QueryTextErrorKind::NotIndexed: return "NotIndexed";
    case QueryTextErrorKind::NoPositions: return "NoPositions";
    case QueryTextErrorKind::PrefixNeedsTwoTerms: return "PrefixNeedsTwoTerms";
    case QueryTextErrorKind::TokenizerNotFound: return "TokenizerNotFound";
    case QueryTextErrorKind::BadDate: return "BadDate";
    case QueryTextErrorKind::BadFacet: return "BadFacet";
    case QueryTextErrorKind::BadIpAddress: return "BadIpAddress";
  }
  return "?";
}

std::string query_text_error_display(const QueryTextError& error) {
  const std::string& text = error.text;
  switch (error.kind) {
    case QueryTextErrorKind::Syntax: return "Syntax error in query: " + text;
    case QueryTextErrorKind::Unsupported: return "Unsupported query: " + text;
    case QueryTextErrorKind::UnknownField: return "Unknown field: " + text;
    case QueryTextErrorKind::BadInteger:
      // The std::string wrapper is needed because both operands are C strings, which cannot be
      // joined with a plus.
      return std::string("Not a valid integer: ") + number_text_failure_text(error.number_failure);
    case QueryTextErrorKind::BadBase64: return "Not valid Base64: " + text;
    case QueryTextErrorKind::BadFloat:
      return std::string("Not a valid floating-point number: ") + number_text_failure_text(error.number_failure);
    case QueryTextErrorKind::BadBool: return "Not a valid boolean: expected true or false";
    case QueryTextErrorKind::OnlyExclusions: return "The query only excludes documents: add a term to search for";
    case QueryTextErrorKind::NoDefaultField: return "No field was named and no default field is set";
    case QueryTextErrorKind::NotIndexed: return "The field " + text + " is not indexed";
    case QueryTextErrorKind::NoPositions:
      return "The field " + text + " has no positions indexed, so it cannot match a phrase";
    // The two payloads trade places between this kind and the next. Here text is the literal and
    // detail the tokenizer; for TokenizerNotFound, text is the tokenizer and detail the field.
    case QueryTextErrorKind::PrefixNeedsTwoTerms:
      return "A phrase prefix needs at least two terms: " + text + " gives fewer with the tokenizer " + error.detail;
    case QueryTextErrorKind::TokenizerNotFound:
      return "Unknown tokenizer " + text + " for the field " + error.detail;
    case QueryTextErrorKind::BadDate: return "Not a valid date: " + text;
    case QueryTextErrorKind::BadFacet: return "Not a valid facet: " + text;
    case QueryTextErrorKind::BadIpAddress: return "Not a valid IP address: " + text;
  }
  // Reached only with a kind outside the enum; the bare payload is then still shown.
  return text;
}

std::string query_text_error_debug(const QueryTextError& error) {
  std::string out = query_text_error_kind_name(error.kind);
  switch (error.kind) {
    // These kinds carry no payload, so the name stands alone without parentheses.
    case QueryTextErrorKind::BadBool:
    case QueryTextErrorKind::OnlyExclusions:
    case QueryTextErrorKind::NoDefaultField: return out;
    // The reason lives in number_failure and text is empty for these kinds, so the default branch
    // would print an empty pair of quotes.
    case QueryTextErrorKind::BadInteger:
    case QueryTextErrorKind::BadFloat:
      return out + "(" + debug_quote(number_text_failure_text(error.number_failure)) + ")";
    case QueryTextErrorKind::PrefixNeedsTwoTerms:
    case QueryTextErrorKind::TokenizerNotFound:
      return out + "(" + debug_quote(error.text) + ", " + debug_quote(error.detail) + ")";
    // Handles the kinds with one text payload, for example NotIndexed("stored_only"). A new kind
    // lands here without a warning, so one with two payloads or none needs its own case above.
    default: return out + "(" + debug_quote(error.text) + ")";
  }
}

}  // namespace trovex
