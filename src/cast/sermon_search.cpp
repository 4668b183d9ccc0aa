#include "cast/sermon_search.h"

#include "cast/cast_log.h"
#include "cast/cast_protocol.h"
#include "search/library_index.h"
#include "search/library_search.h"
#include "search/query_text.h"
#include "search/query_words.h"

namespace lumenark::cast {

std::optional<std::string> viewer_search_text(std::string_view q) {
  // The words stay as typed: the search reads them with the index's own tokenizer, which handles
  // apostrophes and letter case as the indexed text had them.
  std::vector<std::string> words = search::split_unicode_whitespace(q);
  if (words.empty()) return std::nullopt;
  words.back() += "*";
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

SermonSearchOutcome cast_sermon_search_blocking(shell::App& app, const std::string& q, const std::string& type) {
  auto state = app.states().get<search::AppState>();
  if (!state) return {SermonSearchOutcomeKind::kFailure, {}, "state not managed"};
  bool loaded = false;
  {
    std::lock_guard<std::mutex> lock(state->mu);
    loaded = state->index != nullptr;
  }
  if (!loaded) {
    auto status = search::load_search_index(app, *state);
    if (!status.ok()) return {SermonSearchOutcomeKind::kFailure, {}, status.message()};
  }
  std::optional<std::string> text = viewer_search_text(q);
  if (!text) return {SermonSearchOutcomeKind::kNothingToSearch, {}, {}};
  auto response = search::run_search_if_words(*state, *text, std::string(protocol::kSermonContentMode), type);
  // The viewer's own doing, not the computer's: said to the viewer, not logged.
  if (!response.ok() && response.message() == search::kQueryTooLong) return {SermonSearchOutcomeKind::kTooLong, {}, {}};
  if (!response.ok()) return {SermonSearchOutcomeKind::kFailure, {}, response.message()};
  if (!response->has_value()) return {SermonSearchOutcomeKind::kNothingToSearch, {}, {}};
  return {SermonSearchOutcomeKind::kAnswer,
          search::search_response_text(**response, shell::Json::error_handler_t::replace), {}};
}

HttpResponse cast_sermon_search_busy() {
  HttpResponse busy = cast_sermon_search_not_ready();
  busy.set(http::field::retry_after, "5");
  return busy;
}

HttpResponse sermon_search_response(const SermonSearchOutcome& outcome, RefusalLog& failures) {
  // The reason stays in the log (it may name folders of this computer); the viewer gets the fixed
  // text. Failures are counted in runs, so a viewer's flood of them cannot roll the log away.
  if (outcome.kind == SermonSearchOutcomeKind::kFailure) {
    failures.refused(outcome.failure);
  } else {
    failures.admitted();
  }
  switch (outcome.kind) {
    case SermonSearchOutcomeKind::kAnswer: return json_response(http::status::ok, outcome.answer);
    case SermonSearchOutcomeKind::kNothingToSearch: return cast_empty_search_response();
    case SermonSearchOutcomeKind::kTooLong: {
      Json body = Json::object();
      body[std::string(protocol::kResults)] = Json::array();
      body[std::string(protocol::kTotalCount)] = 0;
      body[std::string(protocol::kError)] = search::kQueryTooLong;
      return json_response(http::status::bad_request, compact_json(body));
    }
    case SermonSearchOutcomeKind::kNone:
    case SermonSearchOutcomeKind::kFailure: break;
  }
  return cast_sermon_search_not_ready();
}

}  // namespace lumenark::cast
