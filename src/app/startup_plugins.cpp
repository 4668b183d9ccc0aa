#include "app/startup_plugins.h"

#include <string>

namespace lumenark::app {
namespace {

// Stands in for a plugin whose real form comes with the desktop shell: it is registered in its place
// and answers each of its commands that it is not available yet.
class PlaceholderPlugin : public shell::Plugin {
 public:
  explicit PlaceholderPlugin(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  bool handle(shell::App&, const std::string& command, shell::CommandCall& call) override {
    call.responder.reject("plugin:" + name_ + "|" + command + " is not available yet");
    return true;
  }

 private:
  std::string name_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_dialog_plugin() { return std::make_unique<PlaceholderPlugin>("dialog"); }
std::unique_ptr<shell::Plugin> make_fs_plugin() { return std::make_unique<PlaceholderPlugin>("fs"); }
std::unique_ptr<shell::Plugin> make_opener_plugin() { return std::make_unique<PlaceholderPlugin>("opener"); }
std::unique_ptr<shell::Plugin> make_updater_plugin() { return std::make_unique<PlaceholderPlugin>("updater"); }
std::unique_ptr<shell::Plugin> make_process_plugin() { return std::make_unique<PlaceholderPlugin>("process"); }

}  // namespace lumenark::app
