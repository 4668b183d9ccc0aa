/*
 * Carries a call to its command's invoker and the answer back through the responder.
 * invoke_dispatch fetches the invoker before choosing where it runs, and both paths go through
 * run_invoker, so an exception becomes an error answer on either. An empty result means the answer
 * is given elsewhere, so the responder is left alone.
 */
#include "app/dispatch.h"

#include <exception>

#include "shell/runtime.h"

namespace lumenark::app {

std::optional<shell::InvokeResponse> run_invoker(const CommandRegistry::Invoker& invoker, shell::CommandCall& call) {
  try {
    std::optional<shell::InvokeResponse> response = invoker(call);
    if (!response) return std::nullopt;
    // The page gets JSON text; a value that cannot be written (invalid UTF-8) is an error instead.
    if (response->kind == shell::InvokeResponse::Kind::kJson) shell::check_json_text(response->json);
    return response;
  } catch (const std::exception& e) {
    return shell::InvokeResponse::of_error(e.what());
  } catch (...) {
    return shell::InvokeResponse::of_error(call.name + " failed");
  }
}

bool invoke_dispatch(const CommandRegistry& registry, shell::CommandCall&& call) {
  const CommandEntry* command = find_command(call.name);
  if (command == nullptr) return false;
  CommandRegistry::Invoker invoker = registry.invoker(*command);
  if (command->form == Form::kMain) {
    std::optional<shell::InvokeResponse> response = run_invoker(invoker, call);
    if (response) call.responder.respond(std::move(*response));
    return true;
  }
  // Only the task form needs the application, for its run time.
  if (call.app == nullptr) {
    call.responder.reject(call.name + " has no application to run on");
    return true;
  }
  // The task outlives this function, so it must own the call. Holding it by pointer also keeps it
  // mutable inside the lambda, whose captures are const. From here on call is moved from; use
  // moved.
  auto moved = std::make_shared<shell::CommandCall>(std::move(call));
  moved->app->runtime().spawn([invoker = std::move(invoker), moved] {
    std::optional<shell::InvokeResponse> response = run_invoker(invoker, *moved);
    if (response) moved->responder.respond(std::move(*response));
  });
  return true;
}

shell::InvokeHandler make_invoke_dispatch(std::shared_ptr<const CommandRegistry> registry) {
  return [registry = std::move(registry)](shell::CommandCall&& call) {
    return invoke_dispatch(*registry, std::move(call));
  };
}

}  // namespace lumenark::app
