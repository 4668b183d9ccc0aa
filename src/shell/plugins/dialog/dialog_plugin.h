// The dialog plugin: native message boxes ("message", also behind ask and confirm) and the GTK file
// chooser ("open", "save"). Dialogs run on the main thread without blocking it; each call answers
// when its dialog closes. Its page script turns a page's alert and confirm into native dialogs.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace lumenark::shell::plugins {

std::unique_ptr<Plugin> make_dialog_plugin();

}  // namespace lumenark::shell::plugins
