// The five deck commands as the command table calls them: each takes the call, runs its body as a
// task on the app's runtime (never on the main thread) and answers through the call's responder.
// Any thread may call them; they return at once.
#pragma once

#include "shell/shell.h"

namespace lumenark::deck {

void run_deck_import(shell::CommandCall&& call);  // raw body + x-file-name, x-deck-id -> DeckRecord
void run_deck_keep(shell::CommandCall&& call);    // as deck_import -> DeckRecord
void run_deck_read(shell::CommandCall&& call);    // {deckId, name} -> raw bytes
void run_deck_delete(shell::CommandCall&& call);  // {deckId} -> null
void run_deck_apps(shell::CommandCall&& call);    // {} -> DeckApps

}  // namespace lumenark::deck
