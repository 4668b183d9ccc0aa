// The viewers' sermon quote search: the library search run by the cast service itself, on the
// blocking pool, opening the index first when nobody has. Any thread but the async runtime's
// workers (it blocks on the search state's locks and on the index copy).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cast/cast_routes.h"
#include "cast/refusal_log.h"
#include "shell/shell.h"

namespace lumenark::cast {

enum class SermonSearchOutcomeKind { kNone = 0, kAnswer, kNothingToSearch, kTooLong, kFailure };

struct SermonSearchOutcome {
  SermonSearchOutcomeKind kind = SermonSearchOutcomeKind::kNone;
  std::string answer;   // kAnswer: the search answer as the front end gets it, compact JSON
  std::string failure;  // kFailure: why, for the log only
};

// The words as typed, joined by single spaces with "*" after the last; none when there is no word.
// The search reads each word with the index's tokenizer; a text whose words give no index word
// (only apostrophes, say) is nothing to search.
std::optional<std::string> viewer_search_text(std::string_view q);

SermonSearchOutcome cast_sermon_search_blocking(shell::App& app, const std::string& q, const std::string& type);

// The 503 of a search turned away because viewers' searches fill every place: the fixed text, and
// Retry-After.
HttpResponse cast_sermon_search_busy();

// 200 with the answer or the empty answer; 400 saying so for a search of too many words; 503 with
// the fixed text for a failure or no outcome.
// A failure is counted in `failures`' run; any other outcome may end that run.
HttpResponse sermon_search_response(const SermonSearchOutcome& outcome, RefusalLog& failures);

}  // namespace lumenark::cast
