#include "deck/deck_commands.h"

#include "deck/deck_store.h"
#include "shell/runtime.h"

namespace lumenark::deck {
namespace {

// The answers keep their key order in our own records; the channel carries plain JSON objects.
shell::Json wire(const nlohmann::ordered_json& answer) { return shell::Json::parse(answer.dump()); }

// A text argument of a JSON call, or the argument error the shell answers for a missing or
// mistyped one.
Result<std::string> text_argument(const shell::CommandCall& call, const char* key) {
  const shell::Json* args = std::get_if<shell::Json>(&call.payload);
  if (args == nullptr || !args->is_object() || !args->contains(key) || !(*args)[key].is_string()) {
    return fail(call.name + ": the argument " + key + " must be text");
  }
  return (*args)[key].get<std::string>();
}

template <typename Body>
void spawn(shell::CommandCall&& call, Body body) {
  shell::App* app = call.app;
  app->runtime().spawn([app, call = std::move(call), body = std::move(body)]() mutable { body(*app, call); });
}

}  // namespace

void run_deck_import(shell::CommandCall&& call) {
  spawn(std::move(call), [](shell::App& app, shell::CommandCall& call) {
    auto record = deck_import(app.paths().roaming_data, app.runtime(), call.payload, call.headers);
    if (!record.ok()) return call.responder.reject(record.message());
    call.responder.resolve(wire(to_json(record.value())));
  });
}

void run_deck_keep(shell::CommandCall&& call) {
  spawn(std::move(call), [](shell::App& app, shell::CommandCall& call) {
    auto record = deck_keep(app.paths().roaming_data, call.payload, call.headers);
    if (!record.ok()) return call.responder.reject(record.message());
    call.responder.resolve(wire(to_json(record.value())));
  });
}

void run_deck_read(shell::CommandCall&& call) {
  spawn(std::move(call), [](shell::App& app, shell::CommandCall& call) {
    auto deck_id = text_argument(call, "deckId");
    if (!deck_id.ok()) return call.responder.reject(deck_id.message());
    auto name = text_argument(call, "name");
    if (!name.ok()) return call.responder.reject(name.message());
    auto bytes = deck_read(app.paths().roaming_data, deck_id.value(), name.value());
    if (!bytes.ok()) return call.responder.reject(bytes.message());
    call.responder.resolve_bytes(std::move(bytes).value());
  });
}

void run_deck_delete(shell::CommandCall&& call) {
  spawn(std::move(call), [](shell::App& app, shell::CommandCall& call) {
    auto deck_id = text_argument(call, "deckId");
    if (!deck_id.ok()) return call.responder.reject(deck_id.message());
    auto deleted = deck_delete(app.paths().roaming_data, deck_id.value());
    if (!deleted.ok()) return call.responder.reject(deleted.message());
    call.responder.resolve(nullptr);
  });
}

void run_deck_apps(shell::CommandCall&& call) {
  spawn(std::move(call), [](shell::App& app, shell::CommandCall& call) {
    call.responder.resolve(wire(to_json(deck_apps(app.runtime()))));
  });
}

}  // namespace lumenark::deck
