// invoke_dispatch: the shell's invoke handler. Finds a call's command in the table by its exact name,
// then runs it at once on the main thread (synchronous commands) or moves the call into a task of the
// run time (asynchronous ones), where its arguments are taken and its body runs. Every call it handles
// is answered exactly once; an unknown name is dropped unanswered and reported as not handled, so the
// shell answers that the command was not found.
// Called by the shell on the main thread, one call at a time.
#pragma once

#include <memory>
#include <optional>

#include "app/command_table.h"
#include "shell/shell.h"

namespace lumenark::app {

// Answers true when the call named one of the table's commands.
bool invoke_dispatch(const CommandRegistry& registry, shell::CommandCall&& call);

// The invoke handler for the shell builder; keeps the registry alive.
shell::InvokeHandler make_invoke_dispatch(std::shared_ptr<const CommandRegistry> registry);

// Runs an invoker, turning an escaping exception or an answer that cannot become JSON text into an
// error answer. Answers nothing when the body's answer comes later from the blocking pool.
std::optional<shell::InvokeResponse> run_invoker(const CommandRegistry::Invoker& invoker, shell::CommandCall& call);

}  // namespace lumenark::app
