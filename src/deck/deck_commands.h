// The five deck commands' bodies for the command table. The dispatcher runs each as a task on the
// app's runtime, with its arguments already taken; the bodies only call the deck store.
#pragma once

#include "app/command_table.h"
#include "base/result.h"

namespace lumenark::deck {

// Registers deck_import, deck_keep, deck_read, deck_delete and deck_apps.
[[nodiscard]] Status register_deck_commands(app::CommandRegistry& registry);

}  // namespace lumenark::deck
