#include "search/search_commands.h"

#include "search/library_index.h"
#include "search/library_search.h"
#include "search/sermon_content.h"

namespace lumenark::search {

Status register_search_commands(app::CommandRegistry& registry) {
  LUMENARK_RETURN_IF_ERROR(registry.add(
      "init_index", [](shell::App& app, std::shared_ptr<AppState> state) -> Result<shell::Json> {
        LUMENARK_ASSIGN_OR_RETURN(std::string status, load_search_index(app, *state));
        return shell::Json(std::move(status));
      }));
  LUMENARK_RETURN_IF_ERROR(registry.add(
      "clear_index", [](shell::App& app, std::shared_ptr<AppState> state) -> Result<shell::Json> {
        LUMENARK_ASSIGN_OR_RETURN(std::string status, clear_search_index(app, *state));
        return shell::Json(std::move(status));
      }));
  LUMENARK_RETURN_IF_ERROR(registry.add(
      "search",
      [](std::shared_ptr<AppState> state, std::string query, std::string mode, std::optional<std::string> search_type,
         std::optional<std::string> sermon_id) -> Result<shell::Json> {
        LUMENARK_ASSIGN_OR_RETURN(SearchResponse response, run_search(*state, query, mode, search_type, sermon_id));
        return search_response_json(response);
      }));
  LUMENARK_RETURN_IF_ERROR(
      registry.add("get_sermon_content", [](shell::App& app, std::string id) -> Result<shell::Json> {
        LUMENARK_ASSIGN_OR_RETURN(Message message, read_sermon_file(app, id));
        return message_json(message);
      }));
  return ok_status();
}

}  // namespace lumenark::search
