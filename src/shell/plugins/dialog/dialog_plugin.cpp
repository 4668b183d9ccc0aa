/*
 * Answers a page's message, open and save commands with GTK dialogs. DialogPlugin reads the
 * arguments from the call's JSON payload, builds and shows the dialog, and returns before the user
 * has chosen. The responder waits in a heap-allocated Pending handed to the response signal, whose
 * handler resolves it and then releases both the Pending and the dialog. Cancelling is an answer,
 * not an error: a message box gives false and a chooser null.
 */
#include "shell/plugins/dialog/dialog_plugin.h"

#include <gtk/gtk.h>

namespace lumenark::shell::plugins {
namespace {

// A payload that is not a JSON object counts as no arguments at all. The empty object is static
// because a reference is returned; otherwise the reference points into the call and is good only
// as long as the call is.
const Json& args_of(const CommandCall& call) {
  static const Json kEmpty = Json::object();
  const Json* payload = std::get_if<Json>(&call.payload);
  return payload && payload->is_object() ? *payload : kEmpty;
}

// A value of the wrong type is treated like a missing one and gives the fallback; numbers are not
// turned into text.
std::string text(const Json& args, const char* key, const std::string& fallback = {}) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Only a JSON true counts, so the string "true" gives false.
bool flag(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// What a response handler needs once handle has returned. The handler owns it and deletes it, so
// each one belongs to a single dialog and a single response.
struct Pending {
  Responder responder;
  bool multiple = false;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // Closing the box by other means than its buttons sends a different response code and so
  // resolves to false, as No and Cancel do.
  pending->responder.resolve(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  if (response != GTK_RESPONSE_ACCEPT) {
    pending->responder.resolve(nullptr);
  } else {
    Json paths = Json::array();
    // The list and its strings belong to the caller: each name goes into the array before g_free,
    // and the list cells are freed after the loop.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item != nullptr; item = item->next) {
      paths.push_back(static_cast<char*>(item->data));
      g_free(item->data);
    }
    g_slist_free(files);
    // The shape of the answer follows the request, not the number of files: with multiple set, one
    // chosen file still comes as an array of one.
    if (pending->multiple) {
      pending->responder.resolve(paths);
    } else {
      pending->responder.resolve(paths.empty() ? Json(nullptr) : paths.front());
    }
  }
  delete pending;
  // A native dialog is a plain GObject and not a widget, so the reference from its creation is
  // dropped here instead of calling gtk_widget_destroy.
  g_object_unref(dialog);
}

void add_filters(GtkFileChooser* chooser, const Json& args) {
  auto filters = args.find("filters");
  if (filters == args.end() || !filters->is_array()) return;
  for (const auto& entry : *filters) {
    if (!entry.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text(entry, "name", "Files").c_str());
    auto extensions = entry.find("extensions");
    if (extensions != entry.end() && extensions->is_array()) {
      for (const auto& ext : *extensions) {
        // Extensions come without the dot: "png" becomes the pattern "*.png". Entries that are not
        // strings are skipped.
        if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

class DialogPlugin : public Plugin {
 public:
  std::string name() const override { return "dialog"; }

  // Without window.lumenark the browser's own functions stay in place. A missing message becomes
  // empty text rather than the word "undefined".
  std::string page_script() const override {
    return R"JS(
if (window.lumenark) {
  window.alert = (message) => { window.lumenark.dialog.message(String(message === undefined ? '' : message)); };
  window.confirm = (message) => window.lumenark.dialog.confirm(String(message === undefined ? '' : message));
}
)JS";
  }

  // False means the command is not one of this plugin's. True means the call has been rejected or
  // a dialog now holds its responder.
  bool handle(App& app, const std::string& command, CommandCall& call) override {
    if (command != "message" && command != "open" && command != "save") return false;
    if (gdk_display_get_default() == nullptr) {
      call.responder.reject("there is no display to show a dialog on");
      return true;
    }
    const Json& args = args_of(call);
    if (command == "message") {
      std::string kind = text(args, "kind", "info");
      std::string buttons = text(args, "buttons", "ok");
      GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
      // Any buttons value but "ok" overrides the kind: "error" with "yesNo" shows a question. An
      // unknown value also gets the question type, but with just an OK button.
      if (buttons != "ok") type = GTK_MESSAGE_QUESTION;
      GtkButtonsType set = buttons == "yesNo" ? GTK_BUTTONS_YES_NO : buttons == "okCancel" ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK;
      // The text goes in as an argument to "%s" because GTK reads this parameter as a printf
      // format, and a percent sign in a message would be taken for a directive.
      GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, set, "%s", text(args, "message").c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), text(args, "title", "Lumenark").c_str());
      g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new Pending{call.responder});
      gtk_widget_show(dialog);
      return true;
    }
    if (command == "open" || command == "save") {
      bool save = command == "save";
      GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                   : flag(args, "directory") ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                             : GTK_FILE_CHOOSER_ACTION_OPEN;
      GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
          text(args, "title", save ? "Save" : "Open").c_str(), nullptr, action, save ? "_Save" : "_Open", "_Cancel");
      auto* file_chooser = GTK_FILE_CHOOSER(chooser);
      bool multiple = !save && flag(args, "multiple");
      gtk_file_chooser_set_select_multiple(file_chooser, multiple);
      if (save) gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
      std::string start = text(args, "defaultPath");
      if (!start.empty()) {
        // A directory becomes the starting folder. When saving, "/tmp/out/report.txt" is split so
        // that /tmp/out opens with report.txt filled in, which works for a file that does not
        // exist yet. When opening, the path itself is selected.
        if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
          gtk_file_chooser_set_current_folder(file_chooser, start.c_str());
        } else if (save) {
          gchar* dir = g_path_get_dirname(start.c_str());
          gchar* base = g_path_get_basename(start.c_str());
          // If the parent directory is missing, the folder is left to GTK and just the name is
          // filled in.
          if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(file_chooser, dir);
          gtk_file_chooser_set_current_name(file_chooser, base);
          g_free(dir);
          g_free(base);
        } else {
          gtk_file_chooser_set_filename(file_chooser, start.c_str());
        }
      }
      add_filters(file_chooser, args);
      auto* pending = new Pending{call.responder, multiple};
      g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), pending);
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace lumenark::shell::plugins
