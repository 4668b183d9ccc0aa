// The start-up benchmark's anchor: the least a GTK WebKitGTK program does to show a page of our
// scheme. One window, one web view, the "lumenark" scheme registered as ours is (secure, CORS) and
// serving one small page; when the page has loaded, a script prints the line the benchmark waits
// for, and the program ends.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The same marks as the program's (LUMENARK_STARTUP_MARKS), so that the benchmark sets the steps side by side.
void mark(const char* name) {
  static const bool on = std::getenv("LUMENARK_STARTUP_MARKS") != nullptr;
  if (!on) return;
  timeval now{};
  gettimeofday(&now, nullptr);
  std::fprintf(stderr, "startup-mark %s %.3f\n", name,
               static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_usec) / 1000.0);
  std::fflush(stderr);
}

constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Lumenark</title></head>"
    "<body><p id=\"state\">starting</p><script>document.getElementById('state').textContent = 'ready';</script>"
    "</body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* body = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
  webkit_uri_scheme_request_finish(request, body, static_cast<gint64>(std::strlen(kPage)), "text/html");
  g_object_unref(body);
  mark("served /index.html");
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) mark("load-committed main");
  if (event != WEBKIT_LOAD_FINISHED) return;
  mark("load-finished main");
  webkit_web_view_evaluate_javascript(
      view,
      "const n = performance.getEntriesByType('navigation')[0] || {};"
      "const at = (t) => (t ? performance.timeOrigin + t : 0);"
      "console.log('E2E first-script ' + JSON.stringify({origin: performance.timeOrigin, now: performance.now(),"
      " dcl: at(n.domContentLoadedEventStart), load: at(n.loadEventStart)}))",
      -1,
      nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_console(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  mark("main");
  gtk_init(&argc, &argv);
  mark("gtk-init");
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "lumenark", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "lumenark");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "lumenark");
  mark("web-context");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  mark("web-view main");
  webkit_web_view_load_uri(view, "lumenark://localhost/index.html");
  gtk_widget_show_all(window);
  mark("window main");
  // The benchmark ends us once it has read its line; a stray run ends by itself.
  g_timeout_add_seconds(30, on_console, nullptr);
  gtk_main();
  return 0;
}
