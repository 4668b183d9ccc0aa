// The media and library relays: viewers ask for what only the console's front end holds, the server
// asks window `main` by event and hands the answer back. This file holds what the relays do with
// CastShared's stores (relay_stores.h) and the bodies of cast_put_media and cast_put_library; the
// routes that wait are in waiting_routes.h. Any thread; each function takes one store lock at a time
// (after CastServer.running where it takes that) and emits only after releasing it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "cast/cast_routes.h"
#include "cast/cast_state.h"
#include "shell/shell.h"

namespace lumenark::cast {

// The 200 answer for a stored item (its own content type, a day's caching), or nothing. `head` has
// no body of its own but the item's Content-Length; `bytes` is the stored buffer itself, which the
// connection writes after the head.
struct CastMediaAnswer {
  HttpResponse head;
  std::shared_ptr<const std::string> bytes;
};
std::optional<CastMediaAnswer> cast_media_response(CastShared& shared, const std::string& id);

// Adds `waiter` to the id's list; answers true when the list was empty, so the caller asks the
// console ("cast-need-media", emitted by emit_need_media).
bool add_media_waiter(CastShared& shared, const std::string& id, std::shared_ptr<Waiter> waiter);
// Takes a waiter that gave up out of the id's list, and the list out of the map once empty, so the
// next request for a still missing item asks the console again.
void remove_media_waiter(CastShared& shared, const std::string& id, const std::shared_ptr<Waiter>& waiter);
// When the console's queue drops the event, every request waiting for the id is woken with
// kConsoleQueueFull as its answer (an item put wakes them with none). `owner` keeps nothing alive.
void emit_need_media(CastShared& shared, std::weak_ptr<CastShared> owner, const std::string& id);
inline constexpr std::string_view kConsoleQueueFull = "console queue full";

// cast_put_media: the headers' values as sent (absent: nothing) and the call's raw body, or the
// command's refusal of a JSON payload ("Expected the picture's bytes"). Fails with "Missing media id"
// or that refusal, in that order, even while no server runs;
// otherwise keeps a fitting item and wakes every request waiting for the id, kept or not.
[[nodiscard]] Status store_cast_media(CastServer& server, const std::optional<std::string>& media_id,
                                      const std::optional<std::string>& media_type,
                                      const Result<const shell::Bytes*>& body);

// Registers a library search waiting for its answer; answers its id (the first of a run is 1).
std::uint64_t add_library_waiter(CastShared& shared, std::shared_ptr<Waiter> waiter);
// Forgets a search that gave up; a later answer for it is dropped.
void remove_library_waiter(CastShared& shared, std::uint64_t id);
// "cast-library-search" with {"id":..,"q":..}, id first. When the console's queue drops it, the
// waiting search is taken out and woken with no answer.
void emit_library_search(CastShared& shared, std::weak_ptr<CastShared> owner, std::uint64_t id,
                         const std::string& query);
std::string library_search_payload(std::uint64_t id, const std::string& query);
// The 504 body: {"error":"Lumenark didn't answer.","results":[]}.
std::string library_no_answer_body();

// cast_put_library: hands `results` to the search waiting under `id`; an unknown, given-up or
// repeated id, or a stopped server, changes nothing.
void answer_library_search(CastServer& server, std::uint64_t id, std::string results);

}  // namespace lumenark::cast
