// The web view runtime on WebKitGTK: a context of its own per profile (its own website data manager,
// cookies kept in an SQLite file in the data folder, no scheme of ours registered), child web views in
// the overlay of a shell window, each with its own user content manager holding only the given
// top-frame script and no message handlers. Main thread only, on the GTK shell.
#pragma once

#include <memory>

#include "browser/web_view_runtime.h"

namespace lumenark::browser {

std::shared_ptr<WebViewRuntime> make_webkit_runtime();

}  // namespace lumenark::browser
