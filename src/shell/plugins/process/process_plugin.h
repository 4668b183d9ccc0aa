// The process plugin: "exit" ends the program with a code, "restart" starts it anew. Main thread.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace lumenark::shell::plugins {

std::unique_ptr<Plugin> make_process_plugin();

}  // namespace lumenark::shell::plugins
