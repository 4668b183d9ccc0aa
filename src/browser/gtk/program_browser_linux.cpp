// The program's browser: WebKitGTK child web views, and the system's default handler for outside
// addresses.
#include "browser/browser_commands.h"
#include "browser/gtk/webkit_runtime_linux.h"
#include "shell/plugins/opener/opener_plugin.h"

namespace lumenark::browser {

Status register_browser_commands(app::CommandRegistry& registry) {
  auto browser = std::make_shared<Browser>(make_webkit_runtime(), [](const std::string& url) {
    return shell::plugins::open_with_default_handler(url);
  });
  return register_browser_commands(registry, std::move(browser));
}

}  // namespace lumenark::browser
