#include "deck/deck_commands.h"

#include "deck/deck_store.h"
#include "shell/runtime.h"

namespace lumenark::deck {
namespace {

Result<shell::Json> record_answer(Result<DeckRecord> record) {
  if (!record.ok()) return record.error();
  return to_json(record.value());
}

}  // namespace

Status register_deck_commands(app::CommandRegistry& registry) {
  LUMENARK_RETURN_IF_ERROR(
      registry.add("deck_import", [](shell::App& app, const app::CommandRequest& request) -> Result<shell::Json> {
        return record_answer(deck_import(app.paths().roaming_data, app.runtime(), request.payload, request.headers));
      }));
  LUMENARK_RETURN_IF_ERROR(
      registry.add("deck_keep", [](shell::App& app, const app::CommandRequest& request) -> Result<shell::Json> {
        return record_answer(deck_keep(app.paths().roaming_data, request.payload, request.headers));
      }));
  LUMENARK_RETURN_IF_ERROR(registry.add(
      "deck_read", [](shell::App& app, std::string deck_id, std::string name) -> Result<shell::Bytes> {
        return deck_read(app.paths().roaming_data, deck_id, name);
      }));
  LUMENARK_RETURN_IF_ERROR(registry.add("deck_delete", [](shell::App& app, std::string deck_id) -> Status {
    return deck_delete(app.paths().roaming_data, deck_id);
  }));
  // deck_apps is handed no application, so no blocking pool either: the detection runs on the
  // command's own task, which is off the main thread all the same.
  LUMENARK_RETURN_IF_ERROR(
      registry.add("deck_apps", []() -> shell::Json { return to_json(deck_apps_blocking()); }));
  return ok_status();
}

}  // namespace lumenark::deck
