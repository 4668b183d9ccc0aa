// The windows a backend opens at start-up, taken from the configured window settings. Header-only: the
// shell library itself does not link the configuration; the backends that read it do.
#pragma once

#include <vector>

#include "config/app_context.h"
#include "shell/shell.h"

namespace lumenark::shell {

inline WindowSpec window_spec_from_settings(const config::WindowSettings& settings) {
  WindowSpec window_spec;
  window_spec.label = settings.label;
  window_spec.url = settings.url;
  window_spec.title = settings.title;
  window_spec.width = settings.width;
  window_spec.height = settings.height;
  window_spec.min_width = settings.min_width;
  window_spec.min_height = settings.min_height;
  window_spec.resizable = settings.resizable;
  window_spec.decorations = settings.decorations;
  window_spec.visible = settings.visible;
  window_spec.focused = settings.focus;
  window_spec.devtools = settings.devtools;
  return window_spec;
}

// The settings marked to be created, in their configured order.
inline std::vector<WindowSpec> startup_windows(const std::vector<config::WindowSettings>& windows) {
  std::vector<WindowSpec> out;
  for (const auto& settings : windows) {
    if (settings.create) out.push_back(window_spec_from_settings(settings));
  }
  return out;
}

}  // namespace lumenark::shell
