/*
 * Finds a window's overlay by label, with an error for an app of another type, an unknown label or
 * a window already closed.
 */
#include "shell/gtk/child_views_linux.h"

#include "shell/gtk/gtk_internal_linux.h"

namespace lumenark::shell::gtk {

Result<GtkOverlay*> window_overlay(App& app, const std::string& label) {
  auto* gtk_app = dynamic_cast<GtkApp*>(&app);
  if (gtk_app == nullptr) return fail("the window is not a native GTK window");
  auto record = gtk_app->record_by_label(label);
  if (!record || record->closed.load() || record->overlay == nullptr) return fail(kWindowClosed);
  return GTK_OVERLAY(record->overlay);
}

}  // namespace lumenark::shell::gtk
