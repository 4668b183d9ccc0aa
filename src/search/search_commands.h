// The library search's command bodies for the command table: init_index, clear_index, search and
// get_sermon_content, each answered from the blocking pool. Called once at start-up.
#pragma once

#include "app/command_table.h"

namespace lumenark::search {

Status register_search_commands(app::CommandRegistry& registry);

}  // namespace lumenark::search
