#include "shell/shell.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace lumenark::shell {

Json sorted_object(const Json& object) {
  if (!object.is_object()) return object;
  std::vector<std::pair<std::string, const Json*>> members;
  members.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(it.key(), &it.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json sorted = Json::object();
  for (const auto& [key, value] : members) sorted[key] = *value;
  return sorted;
}

const Json* payload_value(const CommandCall& call, const char* key) {
  const Json* payload = std::get_if<Json>(&call.payload);
  if (payload == nullptr || !payload->is_object()) return nullptr;
  auto it = payload->find(key);
  return it == payload->end() ? nullptr : &*it;
}

std::string payload_text(const CommandCall& call, const char* key) {
  const Json* value = payload_value(call, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

InvokeResponse InvokeResponse::of_json(Json value) {
  InvokeResponse r;
  r.kind = Kind::kJson;
  r.json = std::move(value);
  return r;
}

InvokeResponse InvokeResponse::of_bytes(Bytes value) {
  InvokeResponse r;
  r.kind = Kind::kBytes;
  r.bytes = std::move(value);
  return r;
}

InvokeResponse InvokeResponse::of_error(std::string text) {
  InvokeResponse r;
  r.kind = Kind::kError;
  r.error = std::move(text);
  return r;
}

struct Responder::State {
  Sink sink;
  std::atomic<bool> used{false};
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::respond(InvokeResponse response) const {
  if (!state_) return;
  if (state_->used.exchange(true)) {
    std::fprintf(stderr, "a command answered twice; the second answer is dropped\n");
    return;
  }
  if (state_->sink) state_->sink(std::move(response));
}

void Responder::resolve(Json value) const { respond(InvokeResponse::of_json(std::move(value))); }
void Responder::resolve_bytes(Bytes value) const { respond(InvokeResponse::of_bytes(std::move(value))); }
void Responder::reject(std::string text) const { respond(InvokeResponse::of_error(std::move(text))); }
bool Responder::used() const { return state_ && state_->used.load(); }

Builder::Builder(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  state_.plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(std::function<Status(App&)> hook) {
  state_.setup = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  state_.invoke_handler = std::move(handler);
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(std::shared_ptr<const config::AppContext> context) {
  return backend_->build(std::move(state_), std::move(context));
}

int Builder::run(App& app, RunEventHandler on_run_event) { return backend_->run(app, std::move(on_run_event)); }

void Builder::fatal_duplicate_state(const char* type_name) {
  std::fprintf(stderr, "state for type '%s' is already being managed\n", type_name);
  std::abort();
}

}  // namespace lumenark::shell
