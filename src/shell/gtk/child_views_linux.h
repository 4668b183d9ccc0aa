// Child views of our own over a shell window's page (the in-app browser puts its child web view there).
// The overlay belongs to the window and goes with it. Main thread only.
#pragma once

#include <string>

#include <gtk/gtk.h>

#include "base/result.h"
#include "shell/shell.h"

namespace lumenark::shell::gtk {

// The overlay that holds window `label`'s page; an error text when `app` is not the GTK shell or the
// window is gone.
Result<GtkOverlay*> window_overlay(App& app, const std::string& label);

}  // namespace lumenark::shell::gtk
