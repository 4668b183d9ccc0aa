#include "search/search_commands.h"

#include "search/library_index.h"
#include "search/library_search.h"
#include "search/sermon_content.h"

namespace lumenark::search {

// The bodies take their arguments on the main thread and hand the rest to the blocking pool, which
// answers the call: a search, an index copy, a removal or a file read never holds the window's thread.
Status register_search_commands(app::CommandRegistry& registry) {
  LUMENARK_RETURN_IF_ERROR(registry.add("init_index", [](shell::App& app, std::shared_ptr<AppState> state) {
    return app::on_blocking_pool([&app, state = std::move(state)]() -> Result<shell::Json> {
      LUMENARK_ASSIGN_OR_RETURN(std::string status, load_search_index(app, *state));
      return shell::Json(std::move(status));
    });
  }));
  // A clear waits for a copy in progress (loads and clears take turns), so it too runs off the window.
  LUMENARK_RETURN_IF_ERROR(registry.add("clear_index", [](shell::App& app, std::shared_ptr<AppState> state) {
    return app::on_blocking_pool([&app, state = std::move(state)]() -> Result<shell::Json> {
      LUMENARK_ASSIGN_OR_RETURN(std::string status, clear_search_index(app, *state));
      return shell::Json(std::move(status));
    });
  }));
  LUMENARK_RETURN_IF_ERROR(registry.add(
      "search", [](std::shared_ptr<AppState> state, std::string query, std::string mode,
                   std::optional<std::string> search_type, std::optional<std::string> sermon_id) {
        return app::on_blocking_pool([state = std::move(state), query = std::move(query), mode = std::move(mode),
                                      search_type = std::move(search_type),
                                      sermon_id = std::move(sermon_id)]() -> shell::InvokeResponse {
          auto response = run_search(*state, query, mode, search_type, sermon_id);
          if (!response.ok()) return shell::InvokeResponse::of_error(response.message());
          // Ill-formed text refuses the answer, as it does for every answer built as a value.
          return shell::InvokeResponse::of_json_text(
              search_response_text(*response, shell::Json::error_handler_t::strict));
        });
      }));
  LUMENARK_RETURN_IF_ERROR(registry.add("get_sermon_content", [](shell::App& app, std::string id) {
    return app::on_blocking_pool([&app, id = std::move(id)]() -> Result<shell::Json> {
      LUMENARK_ASSIGN_OR_RETURN(Message message, read_sermon_file(app, id));
      return message_json(message);
    });
  }));
  return ok_status();
}

}  // namespace lumenark::search
