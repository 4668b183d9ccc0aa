/*
 * Turns the text of one query target, or of one range or set boundary, into index terms. Both
 * entry points look up the field entry, refuse a field that cannot serve the request, and then
 * branch on its type. Str text goes through the field's own tokenizer, JSON gets a path prefix
 * before its value, and the remaining types share one strict value reader. Literals demand an
 * inverted index and cut dates to whole seconds, whereas boundaries also accept a fast column,
 * keep nanoseconds and must come out as exactly one term. Failures come back as QueryTextError
 * values, and nothing is kept between calls.
 */
#include "trovex/queryparser/target_literals.h"

#include <memory>
#include <string>

#include "trovex-common/debug_text.h"
#include "trovex/queryparser/typed_terms.h"
#include "trovex/schema/document/facet.h"

namespace trovex {
namespace {

// The text is an owned copy, so it stays valid after the cursor moves on or is destroyed.
struct PositionedText {
  uint64_t position;
  std::string text;
};

// Drains the cursor into a vector so that callers can choose between term, phrase and nothing by
// the token count. Positions are kept as the tokenizer reports them and are not renumbered, so a
// gap between tokens survives into the phrase.
std::vector<PositionedText> tokenize(TokenizerChain& tokenizer, std::string_view text) {
  std::vector<PositionedText> tokens;
  std::unique_ptr<TokenCursor> cursor = tokenizer.tokenize(text);
  while (cursor->advance()) tokens.push_back({cursor->token().position, cursor->token().text});
  return tokens;
}

// A view without a copy: the text must outlive the returned span.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A value of a typed (neither text nor JSON) field. `whole_seconds` truncates dates.
BasicResult<Term, QueryTextError> typed_value_term(const FieldEntry& entry, Field field, std::string_view text,
                                                   bool whole_seconds) {
  // Each reader must accept the whole text. On failure its reason is wrapped in the error for that
  // type, so no term is built from a partly read value.
  switch (entry.field_type.kind()) {
    case FieldTypeKind::U64: {
      BasicResult<uint64_t, NumberTextFailure> value = parse_unsigned_decimal(text);
      if (!value.ok()) return QueryTextError::bad_integer(value.error());
      return term_from_u64(field, *value);
    }
    case FieldTypeKind::I64: {
      BasicResult<int64_t, NumberTextFailure> value = parse_signed_decimal(text);
      if (!value.ok()) return QueryTextError::bad_integer(value.error());
      return term_from_i64(field, *value);
    }
    case FieldTypeKind::F64: {
      BasicResult<double, NumberTextFailure> value = parse_float_text(text);
      if (!value.ok()) return QueryTextError::bad_float(value.error());
      return term_from_f64(field, *value);
    }
    case FieldTypeKind::Bool:
      // Exact lower-case match: "True" or "1" ends in bad_bool.
      if (text == "true") return term_from_bool(field, true);
      if (text == "false") return term_from_bool(field, false);
      return QueryTextError::bad_bool();
    case FieldTypeKind::Date: {
      BasicResult<int64_t, std::string> nanos = parse_query_date(text);
      if (!nanos.ok()) return QueryTextError::bad_date(std::move(nanos).error());
      // With whole_seconds, 1'500'000'000 ns becomes 1'000'000'000 ns. compute_target_literals
      // asks for this and range_boundary_term does not, so a boundary can fall inside a second.
      return term_from_date(field, whole_seconds ? truncate_to_whole_second(*nanos) : *nanos);
    }
    case FieldTypeKind::Facet: {
      BasicResult<Facet, FacetParseError> facet = facet_from_text(text);
      // The parse error itself is dropped; the caller gets the text that failed.
      if (!facet.ok()) return QueryTextError::bad_facet(std::string(text));
      // The term is built from the facet's encoded form, not from the query text.
      return term_from_typed_bytes(TermType::Facet, field, bytes_of(facet->encoded));
    }
    case FieldTypeKind::Bytes: {
      BasicResult<std::vector<uint8_t>, std::string> bytes = decode_base64(text);
      if (!bytes.ok()) return QueryTextError::bad_base64(std::move(bytes).error());
      return term_from_typed_bytes(TermType::Bytes, field, *bytes);
    }
    case FieldTypeKind::IpAddr: {
      BasicResult<std::array<uint8_t, 16>, std::string> address = parse_ip_address(text);
      if (!address.ok()) return QueryTextError::bad_ip_address(std::move(address).error());
      return ip_addr_term(field, *address);
    }
    // Both callers handle these two kinds before coming here, so the error below is only a
    // backstop.
    case FieldTypeKind::Str:
    case FieldTypeKind::JsonObject: break;
  }
  return QueryTextError::unsupported("no typed value for the field " + debug_quote(entry.name));
}

// Finds the tokenizer named in the field's indexing options. The error carries both the tokenizer
// name and the field name, as the two are configured apart.
BasicResult<TokenizerChain, QueryTextError> field_tokenizer(const QueryParser& parser, const FieldEntry& entry,
                                                            const TextFieldIndexing& indexing) {
  std::optional<TokenizerChain> chain = parser.tokenizers.get(indexing.tokenizer.name);
  if (!chain) return QueryTextError::tokenizer_not_found(indexing.tokenizer.name, entry.name);
  // *chain is not a plain local name, so without std::move the chain would be copied out of the
  // optional.
  return std::move(*chain);
}

// The literals of a JSON object field's target.
BasicResult<std::vector<ResolvedLiteral>, QueryTextError> json_target_literals(const QueryParser& parser,
                                                                               const FieldEntry& entry,
                                                                               const QueryTarget& target) {
  const JsonObjectOptions& options = entry.field_type.json_object_options();
  const TextFieldIndexing& indexing = *options.indexing;  // checked by the caller
  TROVEX_ASSIGN_OR_RETURN(TokenizerChain tokenizer, field_tokenizer(parser, entry, indexing));
  TROVEX_ASSIGN_OR_RETURN(Term prefix, json_path_term(target.field, target.json_path, options.expand_dots_enabled));
  std::vector<ResolvedLiteral> literals;
  // The typed reading does not exclude the text reading below: "42" gives an I64 term first and
  // then, if the tokenizer yields one token, a text term, so number and string leaves can both be
  // found.
  if (std::optional<Term> typed = json_object_literals(prefix, target.text, true)) {
    literals.emplace_back(TermLiteral{std::move(*typed)});
  }
  // Tokenised whether or not a typed value was found. No token adds nothing, so the result may be
  // empty without being an error. Two or more tokens on a field without positions fail the whole
  // target, even if a typed term is already in the list.
  std::vector<PositionedText> tokens = tokenize(tokenizer, target.text);
  if (tokens.size() == 1) {
    literals.emplace_back(TermLiteral{json_text_term(prefix, tokens[0].text)});
  } else if (tokens.size() >= 2) {
    // The literal's own slop and prefix flag do not carry over to JSON phrases.
    if (indexing.record != RecordLevel::WithFreqsAndPositions) return QueryTextError::no_positions(entry.name);
    PhraseLiteral phrase;
    // Each phrase term repeats the full path prefix, because a JSON term is only complete with its
    // field and path.
    for (const PositionedText& token : tokens) phrase.terms.push_back({token.position, json_text_term(prefix, token.text)});
    literals.emplace_back(std::move(phrase));
  }
  return literals;
}

}  // namespace

// The token count decides the outcome, not the look of the text: one written word may split into
// several tokens and so become a phrase.
BasicResult<std::optional<ResolvedLiteral>, QueryTextError> text_field_literal(
    std::string_view field_name, Field field, std::string_view text, uint32_t slop, bool prefix,
    const TextFieldIndexing& indexing, TokenizerChain& tokenizer) {
  std::vector<PositionedText> tokens = tokenize(tokenizer, text);
  if (tokens.size() >= 2) {
    // A phrase is matched by comparing token positions, so an index that did not record them
    // cannot answer it.
    if (indexing.record != RecordLevel::WithFreqsAndPositions) {
      return QueryTextError::no_positions(std::string(field_name));
    }
    PhraseLiteral phrase;
    phrase.slop = slop;
    phrase.prefix = prefix;
    for (const PositionedText& token : tokens) phrase.terms.push_back({token.position, term_from_field_text(field, token.text)});
    return std::optional<ResolvedLiteral>(std::move(phrase));
  }
  // Reached with zero or one token. It has to stand before the single-term return, or the prefix
  // flag would be dropped silently.
  if (prefix) return QueryTextError::prefix_needs_two_terms(std::string(text), indexing.tokenizer.name);
  if (tokens.size() == 1) return std::optional<ResolvedLiteral>(TermLiteral{term_from_field_text(field, tokens[0].text)});
  // Success without a literal, for text that left no token; compute_target_literals then returns
  // an empty list.
  return std::optional<ResolvedLiteral>();
}

// Slop and prefix only reach the Str branch; JSON and typed fields ignore them.
BasicResult<std::vector<ResolvedLiteral>, QueryTextError> compute_target_literals(const QueryParser& parser,
                                                                                  const QueryTarget& target,
                                                                                  uint32_t slop, bool prefix) {
  const FieldEntry& entry = parser.schema.get_field_entry(target.field);
  const FieldType& type = entry.field_type;
  // Only the inverted index answers literals; a fast column alone does not.
  if (!type.is_indexed()) return QueryTextError::not_indexed(entry.name);
  // Only JSON fields have paths, so "title.sub" on a text field called title is reported as the
  // unknown field "title.sub".
  if (!target.json_path.empty() && type.kind() != FieldTypeKind::JsonObject) {
    return QueryTextError::unknown_field(entry.name + "." + target.json_path);
  }
  std::vector<ResolvedLiteral> literals;
  switch (type.kind()) {
    case FieldTypeKind::Str: {
      // The pointer is not tested here; this relies on the is_indexed check above.
      const TextFieldIndexing& indexing = *type.indexing_options();
      TROVEX_ASSIGN_OR_RETURN(TokenizerChain tokenizer, field_tokenizer(parser, entry, indexing));
      TROVEX_ASSIGN_OR_RETURN(std::optional<ResolvedLiteral> literal,
                              text_field_literal(entry.name, target.field, target.text, slop, prefix, indexing, tokenizer));
      if (literal) literals.push_back(std::move(*literal));
      return literals;
    }
    case FieldTypeKind::JsonObject: return json_target_literals(parser, entry, target);
    // The kinds other than Str and JsonObject: the whole text is one value and gives exactly one
    // term.
    default: {
      TROVEX_ASSIGN_OR_RETURN(Term term, typed_value_term(entry, target.field, target.text, true));
      literals.emplace_back(TermLiteral{std::move(term)});
      return literals;
    }
  }
}

BasicResult<Term, QueryTextError> range_boundary_term(const QueryParser& parser, Field field,
                                                      std::string_view json_path, std::string_view text) {
  const FieldEntry& entry = parser.schema.get_field_entry(field);
  const FieldType& type = entry.field_type;
  // Wider than is_indexed: a fast column is enough for a range. Bytes fields count only when
  // indexed, and facets pass without a check.
  bool searchable = false;
  switch (type.kind()) {
    case FieldTypeKind::Str: searchable = type.text_options().indexing || type.text_options().fast.has_column(); break;
    case FieldTypeKind::JsonObject:
      searchable = type.json_object_options().indexing || type.json_object_options().fast.has_column();
      break;
    case FieldTypeKind::U64:
    case FieldTypeKind::I64:
    case FieldTypeKind::F64:
    case FieldTypeKind::Bool: searchable = type.numeric_options().indexed || type.numeric_options().fast; break;
    case FieldTypeKind::Date: searchable = type.date_options().indexed || type.date_options().fast; break;
    case FieldTypeKind::IpAddr: searchable = type.ip_addr_options().indexed || type.ip_addr_options().fast; break;
    case FieldTypeKind::Bytes: searchable = type.bytes_options().indexed; break;
    case FieldTypeKind::Facet: searchable = true; break;
  }
  if (!searchable) return QueryTextError::not_indexed(entry.name);
  if (!json_path.empty() && type.kind() != FieldTypeKind::JsonObject) {
    return QueryTextError::unsupported("Json path is not supported for field " + debug_quote(entry.name));
  }
  if (type.kind() == FieldTypeKind::JsonObject) {
    TROVEX_ASSIGN_OR_RETURN(Term prefix, json_path_term(field, json_path, type.json_object_options().expand_dots_enabled));
    // The first typed reading wins and the text reading is left out, since a boundary is a single
    // term: "42" is an I64 boundary here, not a string. Passing false keeps the fraction of a
    // second in dates.
    if (std::optional<Term> typed = json_object_literals(prefix, text, false)) return std::move(*typed);
    // A text boundary is compared as written: no tokenizer, no lower-casing.
    return json_text_term(prefix, text);
  }
  if (type.kind() != FieldTypeKind::Str) return typed_value_term(entry, field, text, false);
  const TextFieldIndexing* indexing = type.indexing_options();
  // A text field with only a fast column passes the searchable check but has no indexing options,
  // and so no tokenizer name to look up.
  if (indexing == nullptr) return QueryTextError::not_indexed(entry.name);
  TROVEX_ASSIGN_OR_RETURN(TokenizerChain tokenizer, field_tokenizer(parser, entry, *indexing));
  std::vector<Term> terms;
  for (const PositionedText& token : tokenize(tokenizer, text)) terms.push_back(term_from_field_text(field, token.text));
  // Exactly one token makes a boundary. Any other count falls through to the error, which lists
  // the terms found.
  if (terms.size() == 1) return std::move(terms[0]);
  std::string list;
  for (const Term& term : terms) {
    if (!list.empty()) list += ", ";
    list += term.debug();
  }
  return QueryTextError::unsupported("Range query boundary cannot have multiple tokens: " + debug_quote(text) + " [[" +
                                     list + "]].");
}

}  // namespace trovex
