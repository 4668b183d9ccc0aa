/*
 * Turns a text or JSON term into a weight that matches the terms an automaton accepts. weight()
 * lends the process-wide builder slots to automaton_weight, which refuses what it cannot match,
 * takes the text from the term, builds the DFA and hands it over with the field. For a JSON term
 * the path goes along as a separate prefix.
 */
#include "trovex/query/fuzzy_term_query.h"

#include <algorithm>
#include <string_view>

#include "trovex-common/fatal.h"
#include "trovex-common/utf8.h"

namespace trovex {
namespace {

constexpr uint8_t kDistanceLimit = 3;
constexpr const char* kStringTermText = "The fuzzy term query requires a string term.";
constexpr const char* kJsonUtf8Text = "Failed to convert json term value bytes to utf8 string.";

// Copies nothing: the view is valid only while the bytes behind the span are.
std::string_view as_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace

std::optional<TermType> term_json_value_type(const Term& term) {
  if (term.type() != TermType::Json) return std::nullopt;
  const std::span<const uint8_t> value = term.payload();
  const auto zero = std::find(value.begin(), value.end(), uint8_t{0});
  if (zero == value.end()) return std::nullopt;
  // Without this stop the next line would read one byte past the payload.
  if (zero + 1 == value.end()) fatal("The json term ends with its path terminator");
  const std::optional<TermType> type = term_type_from_code(*(zero + 1));
  if (!type) fatal(kInvalidTermTypeCodeText);
  return type;
}

std::string FuzzyTermQuery::debug() const {
  return "FuzzyTermQuery { term: " + term_.debug() + ", distance: " + std::to_string(distance_) +
         ", transposition_cost_one: " + bool_text(transposition_cost_one_) + ", prefix: " + bool_text(prefix_) + " }";
}

Result<std::unique_ptr<Weight>> FuzzyTermQuery::weight(const ScoringMode&) const {
  TROVEX_ASSIGN_OR_RETURN(std::unique_ptr<AutomatonMatchWeight> weight,
                          automaton_weight(fst::process_levenshtein_builders()));
  return std::unique_ptr<Weight>(std::move(weight));
}

Result<std::unique_ptr<AutomatonMatchWeight>> FuzzyTermQuery::automaton_weight(
    fst::LevenshteinBuilderSlots& slots) const {
  // Refused before the slots are asked, so only distances 0, 1 and 2 reach a builder.
  if (distance_ >= kDistanceLimit) {
    return EngineError::invalid_argument("Levenshtein distance of " + std::to_string(distance_) +
                                         " is not allowed. Choose a value less than " +
                                         std::to_string(kDistanceLimit));
  }
  const fst::LevenshteinAutomatonBuilder& builder = slots.get(distance_, transposition_cost_one_);

  std::string_view text;
  std::optional<std::vector<uint8_t>> json_path_prefix;
  const std::span<const uint8_t> value = term_.payload();
  switch (term_.type()) {
    case TermType::Str:
      text = as_text(value);
      if (!is_valid_utf8(text)) return EngineError::invalid_argument(kStringTermText);
      break;
    case TermType::Json: {
      const std::optional<TermType> value_type = term_json_value_type(term_);
      // A JSON term without a 0 byte has no value type and passes this check; its whole payload
      // then serves as text, with no path prefix.
      if (value_type && *value_type != TermType::Str) {
        return EngineError::invalid_argument(
            std::string("The fuzzy term query requires a string path type for a json term. Found ") +
            term_type_name(*value_type));
      }
      // The text is the whole payload: for path p and value abd, that is p, 0, the type code, then
      // abd.
      text = as_text(value);
      if (!is_valid_utf8(text)) return EngineError::invalid_argument(kJsonUtf8Text);
      const auto zero = std::find(value.begin(), value.end(), uint8_t{0});
      // zero + 1 keeps the terminator in the prefix, so path p gives {p, 0}, which cannot pass for
      // the start of a longer path such as pq.
      if (zero != value.end()) json_path_prefix.emplace(value.begin(), zero + 1);
      break;
    }
    default:
      return EngineError::invalid_argument(kStringTermText);
  }

  SharedTermAutomaton automaton = std::make_shared<const fst::LevenshteinDfa>(
      prefix_ ? builder.build_prefix_dfa(text) : builder.build_dfa(text));
  return std::make_unique<AutomatonMatchWeight>(std::move(automaton), std::move(json_path_prefix), term_.field());
}

}  // namespace trovex
