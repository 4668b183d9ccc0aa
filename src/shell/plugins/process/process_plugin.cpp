/*
 * Answers the page's "exit" and "restart" commands, resolving each call before the App is asked to
 * stop, so the answer is sent ahead of the shutdown request.
 */
#include "shell/plugins/process/process_plugin.h"

namespace lumenark::shell::plugins {
namespace {

class ProcessPlugin : public Plugin {
 public:
  std::string name() const override { return "process"; }

  bool handle(App& app, const std::string& command, CommandCall& call) override {
    if (command == "exit") {
      int code = 0;
      if (const Json* payload = std::get_if<Json>(&call.payload); payload && payload->is_object()) {
        auto it = payload->find("code");
        // A missing or null `code` keeps the default 0, as does a payload that is not an object;
        // only a present non-integer is refused, and then the program keeps running.
        if (it != payload->end() && !it->is_null()) {
          if (!it->is_number_integer()) {
            call.responder.reject("exit takes an integer `code`");
            return true;
          }
          code = it->get<int>();
        }
      }
      call.responder.resolve(nullptr);
      app.request_exit(code);
      return true;
    }
    if (command == "restart") {
      call.responder.resolve(nullptr);
      app.request_restart();
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace lumenark::shell::plugins
