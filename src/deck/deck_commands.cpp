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
  // Every body but deck_apps writes, reads or converts files: the work goes to the blocking pool, so
  // a slow conversion holds none of the workers that the cast server and other commands run on.
  LUMENARK_RETURN_IF_ERROR(registry.add("deck_import", [](shell::App& app, app::CommandRequest& request) {
    return app::on_blocking_pool([data = app.paths().roaming_data, payload = std::move(request.payload),
                                  headers = std::move(request.headers)] {
      return record_answer(deck_import(data, payload, headers));
    });
  }));
  LUMENARK_RETURN_IF_ERROR(registry.add("deck_keep", [](shell::App& app, app::CommandRequest& request) {
    return app::on_blocking_pool([data = app.paths().roaming_data, payload = std::move(request.payload),
                                  headers = std::move(request.headers)] {
      return record_answer(deck_keep(data, payload, headers));
    });
  }));
  LUMENARK_RETURN_IF_ERROR(registry.add("deck_read", [](shell::App& app, std::string deck_id, std::string name) {
    return app::on_blocking_pool([data = app.paths().roaming_data, deck_id = std::move(deck_id),
                                  name = std::move(name)] { return deck_read(data, deck_id, name); });
  }));
  LUMENARK_RETURN_IF_ERROR(registry.add("deck_delete", [](shell::App& app, std::string deck_id) {
    return app::on_blocking_pool([data = app.paths().roaming_data, deck_id = std::move(deck_id)] {
      return deck_delete(data, deck_id);
    });
  }));
  // deck_apps is handed no application, so no blocking pool either: the detection runs on the
  // command's own task, which is off the main thread all the same.
  LUMENARK_RETURN_IF_ERROR(
      registry.add("deck_apps", []() -> shell::Json { return to_json(deck_apps_blocking()); }));
  return ok_status();
}

}  // namespace lumenark::deck
