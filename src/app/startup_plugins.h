// The shell plugins start-up adds after the log facility, in this order: dialog, file system, opener,
// updater, process. Each reads its settings from the application context when it is initialised.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace lumenark::app {

std::unique_ptr<shell::Plugin> make_dialog_plugin();
std::unique_ptr<shell::Plugin> make_fs_plugin();
std::unique_ptr<shell::Plugin> make_opener_plugin();
std::unique_ptr<shell::Plugin> make_updater_plugin();
std::unique_ptr<shell::Plugin> make_process_plugin();

}  // namespace lumenark::app
