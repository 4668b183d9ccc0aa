/*
 * Binds the browser's command names to Browser methods and turns their results into command
 * answers. Arguments that can be judged at once, the labels and most addresses, are checked in the
 * command itself; work that may wait is then handed to the blocking pool. The lambdas share
 * ownership of the Browser, so it lives at least as long as they do. Sending a selection is the
 * longest path: ask the page, decode its answer, emit it to the main window, then raise that
 * window.
 */
#include "browser/browser_commands.h"

#include "app/dispatch_args.h"
#include "browser/web_address.h"
#include "config/app_config.h"
#include "shell/runtime.h"

namespace lumenark::browser {
namespace {

using shell::Json;

Result<Json> send_selection(Browser& browser, shell::App& app) {
  LUMENARK_ASSIGN_OR_RETURN(std::string answer, browser.run_browser_selection(app));
  LUMENARK_ASSIGN_OR_RETURN(SelectedWords words, read_page_answer(answer));
  // Trimming only decides whether anything was selected; the words are sent on with their outer
  // spaces. False means an empty selection, while trouble with the page is an error.
  if (trim_unicode_space(words.text).empty()) return Json(false);
  app.emit_to(std::string(config::kMainWindowLabel), "browser-song", words.to_json());
  Browser::focus_console_window(app);
  return Json(true);
}

}  // namespace

// Two parses are needed because the script itself returns JSON.stringify text and its result
// arrives encoded as JSON again, as in "{\"text\":\"a\"}" with the outer quotes included. A result
// of null fails the string check before the second parse.
Result<SelectedWords> read_page_answer(const std::string& result_json) {
  Json outer;
  try {
    outer = Json::parse(result_json);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  if (!outer.is_string()) return fail(app::describe_mismatch(false, outer, "a string"));
  Json inner;
  try {
    inner = Json::parse(outer.get<std::string>());
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  return SelectedWords::from_json(inner);
}

Status register_browser_commands(app::CommandRegistry& registry, std::shared_ptr<Browser> browser) {
  LUMENARK_RETURN_IF_ERROR(registry.add(
      "open_browser_window",
      [browser](shell::App& app, std::optional<std::string> url, Json labels) -> Result<app::OnBlockingPool> {
        // The labels are checked before the address, which open_browser_window() parses later on
        // the pool.
        auto checked = BarLabels::from_arg(labels);
        if (!checked.ok()) return fail(app::invalid_arg_error("open_browser_window", "labels", checked.message()));
        return app::on_blocking_pool([browser, &app, url] { return browser->open_browser_window(app, url); });
      }));
  LUMENARK_RETURN_IF_ERROR(
      registry.add("browser_go", [browser](shell::App& app, std::string url) -> Result<app::OnBlockingPool> {
        auto address = parse_web_address(url);
        if (!address) return fail("Not a web address: " + url);
        // The parsed form of the address is passed on, not the text that was typed.
        return app::on_blocking_pool(
            [browser, &app, address = *address] { return browser->run_browser_go(app, address); });
      }));
  LUMENARK_RETURN_IF_ERROR(registry.add("browser_do", [browser](shell::App& app, std::string action) {
    return app::on_blocking_pool([browser, &app, action] { return browser->run_browser_do(app, action); });
  }));
  LUMENARK_RETURN_IF_ERROR(registry.add("browser_state", [browser](shell::App& app) {
    return app::on_blocking_pool([browser, &app] { return browser->run_browser_state(app).to_json(); });
  }));
  // The page may take up to its answer limit: the wait is the blocking pool's, not the task's.
  LUMENARK_RETURN_IF_ERROR(registry.add("browser_send_selection", [browser](shell::App& app) {
    return app::on_blocking_pool([browser, &app] { return send_selection(*browser, app); });
  }));
  LUMENARK_RETURN_IF_ERROR(registry.add("browser_read_download", [browser](std::string path) {
    return app::on_blocking_pool([browser, path]() -> shell::InvokeResponse {
      // Answers with an InvokeResponse because success carries an open file and not JSON.
      auto file = browser->downloads().read_download(path);
      if (!file.ok()) return shell::InvokeResponse::of_error(file.message());
      return shell::InvokeResponse::of_file(std::move(file).value());
    });
  }));
  // Starting the system's handler is a process spawn.
  LUMENARK_RETURN_IF_ERROR(
      registry.add("browser_open_outside", [browser](shell::App&, std::string url) -> Result<app::OnBlockingPool> {
        auto address = parse_web_address(url);
        if (!address) return fail("Not a web address: " + url);
        return app::on_blocking_pool([browser, address = *address] { return browser->open_in_system_browser(address); });
      }));
  LUMENARK_RETURN_IF_ERROR(
      registry.add("browser_title_button", [](shell::App&, std::string) -> Json { return Json(false); }));
  LUMENARK_RETURN_IF_ERROR(registry.add("browser_focus_console", [](shell::App& app) -> Status {
    Browser::focus_console_window(app);
    return ok_status();
  }));
  return ok_status();
}

}  // namespace lumenark::browser
