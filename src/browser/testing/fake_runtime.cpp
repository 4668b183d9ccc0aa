/*
 * Each child made here writes the calls it gets into a record that the runtime's list shares, so a
 * test can read it even after the child is gone. Failure switches are read at the moment of the
 * call, so flipping one also affects existing children. Window events go the other way: a test
 * raises one and the handlers kept for that label run.
 */
#include "browser/testing/fake_runtime.h"

namespace lumenark::browser::testing {
namespace {

class FakeContext : public WebContext {};

class FakeChild : public ChildWebView {
 public:
  // Keeps a reference to the runtime's own switches, so the runtime must outlive its children.
  FakeChild(std::shared_ptr<FakeChildState> state, FakeFailures& failures)
      : state_(std::move(state)), failures_(failures) {}
  ~FakeChild() override { state_->dropped = true; }

  Status load_url(const std::string& url) override {
    // Tested before anything is recorded, so a failed load leaves the list and the current address
    // unchanged.
    if (failures_.load_url) return fail(*failures_.load_url);
    state_->loads.push_back(url);
    state_->url = url;
    return ok_status();
  }
  Status reload() override {
    ++state_->reloads;
    return ok_status();
  }
  Status execute_script(const std::string& script, std::function<void(std::string)> done) override {
    if (failures_.execute_script) return fail(*failures_.execute_script);
    state_->scripts.push_back(script);
    // A script without a callback adds nothing here, so indexes in the two lists can differ.
    if (done) state_->pending_answers.push_back(std::move(done));
    return ok_status();
  }
  Status set_bounds(const LogicalBounds& bounds) override {
    state_->bounds = bounds;
    return ok_status();
  }
  Status show() override {
    if (failures_.show_hide) return fail(*failures_.show_hide);
    state_->visible = true;
    return ok_status();
  }
  Status hide() override {
    if (failures_.show_hide) return fail(*failures_.show_hide);
    state_->visible = false;
    return ok_status();
  }
  Status focus() override {
    ++state_->focus_calls;
    return ok_status();
  }
  Result<std::string> current_url() override {
    if (failures_.current_url || !state_->url) return fail("no address");
    return *state_->url;
  }

 private:
  std::shared_ptr<FakeChildState> state_;
  FakeFailures& failures_;
};

}  // namespace

Result<std::shared_ptr<WebContext>> FakeRuntime::create_context(const std::optional<std::string>& data_folder) {
  contexts.push_back(data_folder);
  return std::shared_ptr<WebContext>(std::make_shared<FakeContext>());
}

Result<std::unique_ptr<ChildWebView>> FakeRuntime::create_child(shell::App&, const std::string& parent_label,
                                                                WebContext&, ChildWebViewSetup setup) {
  if (failures.create_child) return fail(*failures.create_child);
  auto state = std::make_shared<FakeChildState>();
  state->parent_label = parent_label;
  // Copied out before the setup is moved into the record.
  state->bounds = setup.bounds;
  state->url = setup.first_url;
  state->setup = std::move(setup);
  children.push_back(state);
  return std::unique_ptr<ChildWebView>(std::make_unique<FakeChild>(state, failures));
}

Status FakeRuntime::watch_window(shell::App&, const std::string& label, std::function<void(WindowEventKind)> handler) {
  watchers_.emplace(label, std::move(handler));
  return ok_status();
}

void FakeRuntime::window_event(const std::string& label, WindowEventKind kind) {
  auto range = watchers_.equal_range(label);
  // Handlers run from copies, so one may register another watcher without disturbing the loop. On
  // destruction the label is erased first, and handlers already see zero watchers.
  std::vector<std::function<void(WindowEventKind)>> handlers;
  for (auto it = range.first; it != range.second; ++it) handlers.push_back(it->second);
  if (kind == WindowEventKind::kDestroyed) watchers_.erase(label);
  for (auto& handler : handlers) handler(kind);
}

std::size_t FakeRuntime::watchers(const std::string& label) const { return watchers_.count(label); }

}  // namespace lumenark::browser::testing
