/*
 * Forwards each factory to its namesake in shell::plugins, which keeps the individual plugin
 * headers out of the start-up code.
 */
#include "app/startup_plugins.h"

#include "shell/plugins/dialog/dialog_plugin.h"
#include "shell/plugins/fs/fs_plugin.h"
#include "shell/plugins/opener/opener_plugin.h"
#include "shell/plugins/process/process_plugin.h"
#include "shell/plugins/updater/updater_plugin.h"

namespace lumenark::app {

// The shell::plugins qualification is essential in these forwarders: an unqualified call would
// find the function itself and recurse without end.
std::unique_ptr<shell::Plugin> make_dialog_plugin() { return shell::plugins::make_dialog_plugin(); }
std::unique_ptr<shell::Plugin> make_fs_plugin() { return shell::plugins::make_fs_plugin(); }
std::unique_ptr<shell::Plugin> make_opener_plugin() { return shell::plugins::make_opener_plugin(); }
std::unique_ptr<shell::Plugin> make_updater_plugin() { return shell::plugins::make_updater_plugin(); }
std::unique_ptr<shell::Plugin> make_process_plugin() { return shell::plugins::make_process_plugin(); }

}  // namespace lumenark::app
