/*
 * Gets a picture or a library search result for a waiting request by asking window `main` through
 * an event and taking the answer in a later call. A request registers its waiter first and emits
 * afterwards; the answering call takes the waiter out of CastShared's store and fires it. If the
 * queue drops the event, the drop callback does the same take and fire, so whichever comes first
 * releases the waiter. The answering calls hold the server's running_mutex for as long as they use
 * the shared state.
 */
#include "cast/media_relay.h"

#include <algorithm>

#include "cast/cast_protocol.h"
#include "config/app_config.h"
#include "cast/console_lanes.h"

namespace lumenark::cast {
namespace {

// A header value counts only when every byte is visible ASCII or a tab.
bool visible(const std::string& value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    // The cast makes byte 0xC3 compare as 195 whether or not char is signed, so it fails the upper
    // bound; 127 (DEL) fails too. An empty value passes.
    auto b = static_cast<unsigned char>(c);
    return (b >= 32 && b <= 126) || b == '\t';
  });
}

// The result is a view without ownership, so `text` must outlive its use.
boost::beast::string_view bsv(std::string_view text) { return {text.data(), text.size()}; }

// `dropped` runs when the console's queue drops the request unhanded (its lane is full), so that
// whoever waits for it is answered at once rather than after its whole wait.
void emit_to_main(CastShared& shared, std::string_view event, const std::string& text, std::function<void()> dropped) {
  if (shared.app == nullptr) return;
  // A successful handover does nothing here: the waiter stays registered until the console's
  // answer arrives.
  auto handover = std::make_shared<shell::EventHandover>([dropped = std::move(dropped)](bool handed) {
    if (!handed) dropped();
  });
  shared.app->emit_to_lane(std::string(config::kMainWindowLabel), std::string(event), shell::Json(text),
                           viewer_request_lane(), std::move(handover));
}

}  // namespace

std::optional<CastMediaAnswer> cast_media_response(CastShared& shared, const std::string& id) {
  std::optional<MediaItem> found = shared.media.find(id);
  if (!found) return std::nullopt;
  MediaItem& item = *found;
  HttpResponse response{http::status::ok, 11};
  response.set(http::field::content_type, bsv(item.content_type));
  response.set(http::field::cache_control, bsv(protocol::kMediaCache));
  // The size is read before the return statement moves `bytes` out of the item.
  response.content_length(item.bytes->size());
  return CastMediaAnswer{std::move(response), std::move(item.bytes)};
}

bool add_media_waiter(CastShared& shared, const std::string& id, std::shared_ptr<Waiter> waiter) {
  return shared.media.add_waiter(id, std::move(waiter));
}

void remove_media_waiter(CastShared& shared, const std::string& id, const std::shared_ptr<Waiter>& waiter) {
  shared.media.remove_waiter(id, waiter);
}

void emit_need_media(CastShared& shared, std::weak_ptr<CastShared> owner, const std::string& id) {
  // The callback may run after this function has returned, so it holds its own copy of the id and
  // locks the state only then; if the state is gone, there is nobody left to wake.
  emit_to_main(shared, protocol::kNeedMediaEvent, id, [weak = std::move(owner), id] {
    if (auto alive = weak.lock()) {
      for (auto& waiter : alive->media.take_waiters(id)) waiter->fire(std::string(kConsoleQueueFull));
    }
  });
}

Status store_cast_media(CastServer& server, const std::optional<std::string>& media_id,
                        const std::optional<std::string>& media_type, const Result<const shell::Bytes*>& body) {
  if (!media_id || !visible(*media_id)) return fail(std::string(protocol::kMissingMediaId));
  std::string content_type =
      media_type && visible(*media_type) ? *media_type : std::string(protocol::kOctetStream);
  if (!body.ok()) return body.error();
  const shell::Bytes* bytes = body.value();

  // Held to the end, so that code changing `running` under this mutex cannot take the shared state
  // away while it is in use here.
  std::lock_guard running_lock(server.running_mutex);
  if (!server.running) return ok_status();
  CastShared& shared = *server.running->shared;
  if (!bytes->empty() && bytes->size() <= protocol::kMaxMediaBytes &&
      content_type.rfind(protocol::kImageTypePrefix, 0) == 0) {
    // The bytes are copied into a new immutable buffer. Putting another picture under the same id
    // therefore leaves an answer that is still being written with the buffer it started with.
    MediaItem item{std::move(content_type), std::make_shared<const std::string>(bytes->begin(), bytes->end())};
    shared.media.put(*media_id, std::move(item));
  }
  // This comes after the put, so a woken request that looks the id up again can find the item.
  for (auto& waiter : shared.media.take_waiters(*media_id)) waiter->fire(std::nullopt);
  return ok_status();
}

std::uint64_t add_library_waiter(CastShared& shared, std::shared_ptr<Waiter> waiter) {
  return shared.library.add(std::move(waiter));
}

void remove_library_waiter(CastShared& shared, std::uint64_t id) {
  shared.library.remove(id);
}

std::string library_search_payload(std::uint64_t id, const std::string& query) {
  Json payload = Json::object();
  payload[std::string(protocol::kId)] = id;
  payload[std::string(protocol::kQuery)] = query;
  return compact_json(payload);  // "id" sorts before "q"
}

void emit_library_search(CastShared& shared, std::weak_ptr<CastShared> owner, std::uint64_t id,
                         const std::string& query) {
  emit_to_main(shared, protocol::kLibrarySearchEvent, library_search_payload(id, query),
               [weak = std::move(owner), id] {
                 if (auto alive = weak.lock()) {
                   // The take yields null once the search has been answered or has given up, and
                   // then nothing is fired.
                   if (std::shared_ptr<Waiter> waiter = alive->library.take(id)) waiter->fire(std::nullopt);
                 }
               });
}

std::string library_no_answer_body() {
  Json body = Json::object();
  body[std::string(protocol::kError)] = protocol::kLibraryNoAnswer;
  body[std::string(protocol::kResults)] = Json::array();
  return compact_json(body);
}

void answer_library_search(CastServer& server, std::uint64_t id, std::string results) {
  std::lock_guard running_lock(server.running_mutex);
  if (!server.running) return;
  CastShared& shared = *server.running->shared;
  // Taking the waiter out is what makes a second answer for the same id find nothing.
  if (std::shared_ptr<Waiter> waiter = shared.library.take(id)) waiter->fire(std::move(results));
}

}  // namespace lumenark::cast
