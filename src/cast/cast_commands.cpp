/*
 * Binds command names to the functions that run the cast server. A handler's parameter list names
 * what the dispatcher must supply, such as the shared CastServer or decoded arguments, and its
 * return value becomes the answer. Registration ends at the first name the registry refuses, so an
 * error can leave the earlier commands added.
 */
#include "cast/cast_commands.h"

#include "cast/cast_protocol.h"
#include "cast/cast_server.h"
#include "cast/live_sync.h"
#include "cast/media_relay.h"

namespace lumenark::cast {

Status register_cast_commands(app::CommandRegistry& registry) {
  LUMENARK_RETURN_IF_ERROR(registry.add(
      "cast_start", [](shell::App& app, std::shared_ptr<CastServer> server) -> Result<shell::Json> {
        LUMENARK_ASSIGN_OR_RETURN(CastStatus status, cast_start(app, *server));
        return cast_status_json(status);
      }));
  LUMENARK_RETURN_IF_ERROR(registry.add("cast_status", [](std::shared_ptr<CastServer> server) -> shell::Json {
    // A server that is not running has no status, which is answered as JSON null and not as an
    // error.
    auto status = cast_status_value(*server);
    return status ? cast_status_json(*status) : shell::Json(nullptr);
  }));
  LUMENARK_RETURN_IF_ERROR(
      registry.add("cast_stop", [](std::shared_ptr<CastServer> server) { stop_cast_server(*server); }));
  LUMENARK_RETURN_IF_ERROR(registry.add(
      "cast_set_pin", [](std::shared_ptr<CastServer> server, std::string pin) { return set_cast_pin(*server, pin); }));
  LUMENARK_RETURN_IF_ERROR(registry.add("cast_publish", [](std::shared_ptr<CastServer> server, std::string message) {
    publish_cast_state(*server, message);
  }));
  LUMENARK_RETURN_IF_ERROR(
      registry.add("cast_put_media", [](std::shared_ptr<CastServer> server, const app::CommandRequest& request) {
        // The result of body() is handed on unopened, so store_cast_media can report a missing id
        // before it looks at the body.
        return store_cast_media(*server, request.header(std::string(protocol::kMediaHeaderId)),
                                request.header(std::string(protocol::kMediaHeaderType)), request.body());
      }));
  LUMENARK_RETURN_IF_ERROR(registry.add(
      "cast_put_library", [](std::shared_ptr<CastServer> server, std::uint64_t id, std::string results) {
        answer_library_search(*server, id, std::move(results));
      }));
  return ok_status();
}

}  // namespace lumenark::cast
