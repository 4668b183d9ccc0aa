/*
 * Supplies the simulated surroundings for the output tests: a recorder that holds delayed work
 * until a test asks for it, and a world that builds an app on a test shell with chosen displays
 * and one main window. Helpers read back what was done to a window, or place it directly in a
 * fullscreen or floating state.
 */
#include "app/outputs/testing/outputs_fixture.h"

#include <thread>

#include "config/app_context.h"

namespace lumenark::outputs::testing {

void RecordedFollowUps::after(std::chrono::nanoseconds delay, std::function<void()> work) {
  std::lock_guard lock(mu_);
  // Delays are only recorded, never waited for. They stay listed after run_all() has emptied the
  // pending work.
  delays_.push_back(delay);
  pending_.push_back(std::move(work));
}

std::vector<std::chrono::nanoseconds> RecordedFollowUps::delays() const {
  std::lock_guard lock(mu_);
  return delays_;
}

void RecordedFollowUps::run_all() {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(mu_);
    // The work is taken out under the lock but run without it. An item that calls after() would
    // otherwise block forever, as run_all() would hold the lock while joining its thread. Work
    // added that way waits for the next run_all().
    work.swap(pending_);
  }
  // Each item gets its own thread but is joined before the next starts, so items run in order and
  // never overlap.
  for (auto& item : work) std::thread(item).join();
}

OutputsWorld::OutputsWorld(std::vector<shell::DisplayDescription> displays, std::size_t primary,
                           shell::InvokeHandler invoke_handler)
    : shell_(shell::testing::TestShell::create()) {
  shell_->set_displays(std::move(displays), primary);
  auto context = std::make_shared<config::AppContext>();
  config::WindowSettings main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Lumenark";
  main.width = 1360;
  main.height = 860;
  context->configuration.app.windows.push_back(main);
  shell::Builder builder(shell_->backend());
  if (invoke_handler) builder.invoke_handler(std::move(invoke_handler));
  auto built = builder.build(context);
  // A failed build raises nothing here; app_ is simply left unset.
  if (built.ok()) app_ = std::move(built).value();
}

// Releases the app while shell_ is still alive, since members are destroyed only after this body.
OutputsWorld::~OutputsWorld() { app_.reset(); }

std::vector<std::string> OutputsWorld::ops(const std::string& label) {
  shell_->settle();
  std::vector<std::string> names;
  for (const auto& op : shell_->ops_of(label)) {
    // Arguments are appended as compact JSON, so an operation x with [1] reads x[1]; build_window
    // is listed by name alone.
    names.push_back(op.op == "build_window" || op.args.empty() ? op.op : op.op + op.args.dump());
  }
  return names;
}

void OutputsWorld::clear_ops() {
  // Settles first so that operations still under way are cleared too.
  shell_->settle();
  shell_->clear_ops();
}

void OutputsWorld::put_fullscreen_on(const std::string& label, const shell::DisplayDescription& display) {
  shell_->update_window(label, [&](shell::testing::TestWindowState& state) {
    state.rect = {display.position, display.size};
    state.fullscreen = true;
    state.decorations = false;
    state.visible = true;
  });
}

void OutputsWorld::put_floating_on(const std::string& label, const shell::DisplayDescription& display) {
  shell_->update_window(label, [&](shell::testing::TestWindowState& state) {
    // A display at (1920, 0) gives a window at (2020, 100). Decorations and visibility are left as
    // they were.
    state.rect = {{display.position.x + 100, display.position.y + 100}, {1280, 720}};
    state.fullscreen = false;
  });
}

}  // namespace lumenark::outputs::testing
