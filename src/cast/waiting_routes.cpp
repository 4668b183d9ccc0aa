#include "cast/waiting_routes.h"

#include <chrono>
#include <optional>
#include <vector>

#include "camera/live_frame.h"
#include "cast/cast_protocol.h"
#include "cast/live_feed.h"
#include "cast/media_relay.h"
#include "cast/sermon_search.h"
#include "cast/strand_waiter.h"
#include "cast/viewer_work.h"
#include "shell/runtime.h"
#include "shell/shell.h"

namespace lumenark::cast {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// A place of `work` at once, or once one is handed over within `wait` in its queue; empty when the
// queue is full or the wait ran out.
asio::awaitable<ViewerWork::Place> take_place(std::shared_ptr<ViewerWork> work, asio::any_io_executor executor,
                                              Clock::duration wait) {
  auto turn = std::make_shared<StrandWaiter>(executor);
  switch (work->take(turn)) {
    case ViewerWork::Take::kTaken:
      break;
    case ViewerWork::Take::kQueued:
      // Handed a place just as the wait ran out: it is ours all the same.
      if (!co_await turn->wait(wait) && work->withdraw(turn)) co_return ViewerWork::Place();
      break;
    case ViewerWork::Take::kRefused:
    case ViewerWork::Take::kNone:
      co_return ViewerWork::Place();
  }
  co_return ViewerWork::Place(std::move(work), {});
}

HttpResponse live_frame_text(http::status status, std::string text) {
  HttpResponse response{status, 11};
  response.set(http::field::content_type, protocol::kTextType.data());
  response.set(http::field::cache_control, protocol::kNoStore.data());
  response.body() = std::move(text);
  response.prepare_payload();
  return response;
}

// A request the console's queue dropped unasked: try again shortly.
HttpResponse console_busy() {
  HttpResponse busy = error_response(CastErrorKind::kUnavailable);
  busy.set(http::field::retry_after, "1");
  return busy;
}

RouteAnswer own_body(HttpResponse response) { return RouteAnswer{std::move(response), nullptr}; }

}  // namespace

asio::awaitable<RouteAnswer> media_route(RouteContext& c, std::string_view segment) {
  std::optional<std::string> id = decode_path_segment(segment);
  if (!id) co_return own_body(error_response(CastErrorKind::kBadRequest, "Invalid URL: the media id isn't UTF-8"));
  if (auto found = cast_media_response(c.shared, *id)) {
    RouteAnswer answer{std::move(found->head), std::move(found->bytes)};
    co_return answer;
  }
  auto waiter = std::make_shared<StrandWaiter>(c.executor);
  if (add_media_waiter(c.shared, *id, waiter)) emit_need_media(c.shared, c.owner, *id);
  if (!co_await waiter->wait(c.shared.settings->media_wait)) remove_media_waiter(c.shared, *id, waiter);
  if (auto found = cast_media_response(c.shared, *id)) {
    RouteAnswer answer{std::move(found->head), std::move(found->bytes)};
    co_return answer;
  }
  // The console's queue had no room for the request: it will never answer it.
  if (waiter->answer()) co_return own_body(console_busy());
  co_return own_body(error_response(CastErrorKind::kNotFound));
}

asio::awaitable<HttpResponse> library_search_route(RouteContext& c, std::string_view query) {
  const Json pin(query_value(query, protocol::kPin).value_or(""));
  PinOutcome outcome = co_await c.pin_gate.check(&pin, true);
  if (outcome == PinOutcome::kTooMany) co_return too_many_pin_checks();
  if (outcome == PinOutcome::kWrong) co_return invalid_pin();
  auto waiter = std::make_shared<StrandWaiter>(c.executor);
  const std::uint64_t id = add_library_waiter(c.shared, waiter);
  emit_library_search(c.shared, c.owner, id, query_value(query, protocol::kQuery).value_or(""));
  const bool answered = co_await waiter->wait(c.shared.settings->library_wait);
  if (answered && waiter->answer()) co_return json_response(http::status::ok, std::move(*waiter->answer()));
  if (answered) co_return console_busy();  // dropped by the console's queue, unasked
  remove_library_waiter(c.shared, id);
  co_return json_response(http::status::gateway_timeout, library_no_answer_body());
}

// However long a search takes once it has a place (a first search may copy the whole index).
asio::awaitable<HttpResponse> sermon_search_route(RouteContext& c, std::string_view query) {
  auto request = cast_sermon_search_request(query);
  if (auto* answered = std::get_if<HttpResponse>(&request)) co_return std::move(*answered);
  SermonSearchRequest search = std::move(std::get<SermonSearchRequest>(request));
  shell::App* app = c.shared.app;
  if (app == nullptr) co_return cast_sermon_search_not_ready();
  std::shared_ptr<ViewerWork> searches = c.shared.sermon_searches;
  const CastLimits& limits = c.shared.settings->limits;
  auto busy = [&] {
    c.shared.refused_searches.refused(std::to_string(limits.max_sermon_searches) + " running, " +
                                      std::to_string(limits.max_waiting_sermon_searches) + " waiting");
    return cast_sermon_search_busy();
  };
  ViewerWork::Place place = co_await take_place(searches, c.executor, limits.sermon_search_wait);
  if (!place) co_return busy();
  c.shared.refused_searches.admitted();
  auto outcome = std::make_shared<SermonSearchOutcome>();
  auto done = std::make_shared<StrandWaiter>(c.executor);
  // The work holds the place, so it is given back once the search has run.
  app->runtime().spawn_blocking(
      [app, search, place = std::make_shared<ViewerWork::Place>(std::move(place))] {
        return cast_sermon_search_blocking(*app, search.q, search.type);
      },
      [outcome, done](Result<SermonSearchOutcome> found) {
        if (found.ok()) {
          *outcome = std::move(found.value());
        } else {
          outcome->kind = SermonSearchOutcomeKind::kFailure;
        }
        done->fire(std::nullopt);
      });
  co_await done->wait(Clock::duration::max());
  co_return sermon_search_response(*outcome, c.shared.failed_searches);
}

asio::awaitable<HttpResponse> live_frame_route(RouteContext& c, std::string_view query) {
  auto target = parse_live_target(query);
  if (auto* refused = std::get_if<std::string>(&target)) {
    co_return error_response(CastErrorKind::kBadRequest, std::move(*refused));
  }
  camera::LiveFrameQuery frame_query = std::move(std::get<camera::LiveFrameQuery>(target));
  // Only what the operator put on the live state: anything else would let any viewer capture any
  // window of this computer.
  if (!is_published_live_ref(c.shared, frame_query.ref)) {
    co_return live_frame_text(http::status::not_found, std::string(camera::kNotALiveSource));
  }
  frame_query.hint = published_hint(c.shared, std::move(frame_query.hint));
  shell::App* app = c.shared.app;
  if (app == nullptr) co_return error_response(CastErrorKind::kInternal);
  // Shares the run's ownership: the place keeps the run alive, as a search's keeps its ViewerWork.
  std::shared_ptr<ViewerWork> lookups(c.owner.lock(), &c.shared.frame_lookups);
  ViewerWork::Place place =
      co_await take_place(std::move(lookups), c.executor, c.shared.settings->limits.frame_request_wait);
  if (!place) co_return error_response(CastErrorKind::kUnavailable);
  // The resolver's answer, written on the pool before the wake-up and read after it; none when
  // the lookup threw or never ran.
  using Frame = Result<std::vector<std::uint8_t>>;
  auto outcome = std::make_shared<std::optional<Frame>>();
  auto done = std::make_shared<StrandWaiter>(c.executor);
  app->runtime().spawn_blocking([app, frame_query] { return camera::resolve_live_frame(*app, frame_query); },
                                [outcome, done](Result<Frame> frame) {
                                  if (frame.ok()) outcome->emplace(std::move(frame.value()));
                                  done->fire(std::nullopt);
                                });
  co_await done->wait(Clock::duration::max());
  if (!*outcome) co_return error_response(CastErrorKind::kInternal);
  if (!(*outcome)->ok()) co_return live_frame_text(http::status::not_found, (*outcome)->message());
  HttpResponse response{http::status::ok, 11};
  response.set(http::field::content_type, protocol::kOctetStream.data());
  response.set(http::field::cache_control, protocol::kNoStore.data());
  const std::vector<std::uint8_t>& bytes = (*outcome)->value();
  response.body().assign(bytes.begin(), bytes.end());
  response.prepare_payload();
  co_return response;
}

}  // namespace lumenark::cast
