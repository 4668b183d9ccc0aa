// The "lumenark:" scheme: pages come from the asset bundle; POSTs to /__lumenark/invoke/<command> are
// command calls. A call's origin comes from what the engine sets and the page cannot forge: the web
// view's own address and the calling frame's address (the Referer the engine sends), never the page.
#include <cstring>

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include "shell/gtk/gtk_internal_linux.h"
#include "shell/plugins/log/log.h"
#include "shell/startup_marks.h"

namespace lumenark::shell::gtk {
namespace {

constexpr std::string_view kInvokePrefix = "/__lumenark/invoke/";

void finish_stream(WebKitURISchemeRequest* request, int status, const char* content_type, GInputStream* stream,
                   gint64 length) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Content-Type", content_type);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish(WebKitURISchemeRequest* request, int status, const char* content_type, GBytes* body) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  finish_stream(request, status, content_type, stream, static_cast<gint64>(g_bytes_get_size(body)));
  g_object_unref(stream);
}

void finish_text(WebKitURISchemeRequest* request, int status, const char* content_type, const std::string& text) {
  GBytes* body = g_bytes_new(text.data(), text.size());
  finish(request, status, content_type, body);
  g_bytes_unref(body);
}

// Answers a call: JSON as application/json, bytes as application/octet-stream, an error as status 400
// with the error text as a JSON string.
void answer(WebKitURISchemeRequest* request, InvokeResponse response) {
  switch (response.kind) {
    case InvokeResponse::Kind::kBytes: {
      // The answer's own block goes to the engine: a file read for the page is held once, not twice.
      auto* held = new Bytes(std::move(response.bytes));
      GBytes* body = g_bytes_new_with_free_func(held->data(), held->size(),
                                                [](gpointer data) { delete static_cast<Bytes*>(data); }, held);
      finish(request, 200, "application/octet-stream", body);
      g_bytes_unref(body);
      break;
    }
    case InvokeResponse::Kind::kFile: {
      // Read as the engine sends it on: the file is never held whole in memory here.
      GInputStream* stream = g_unix_input_stream_new(response.file->release(), TRUE);
      finish_stream(request, 200, "application/octet-stream", stream,
                    static_cast<gint64>(response.file->size_bytes()));
      g_object_unref(stream);
      break;
    }
    case InvokeResponse::Kind::kError:
      finish_text(request, 400, "application/json",
                  json_text(Json(response.error)));
      break;
    case InvokeResponse::Kind::kJson:
      finish_text(request, 200, "application/json", json_text(response.json));
      break;
    case InvokeResponse::Kind::kJsonText:
      finish_text(request, 200, "application/json", response.json_text);
      break;
    case InvokeResponse::Kind::kNone:
      finish_text(request, 200, "application/json", "null");
      break;
  }
}

std::string unescape(std::string_view text) {
  char* raw = g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr);
  if (raw == nullptr) return {};
  std::string out(raw);
  g_free(raw);
  return out;
}

Bytes read_body(WebKitURISchemeRequest* request) {
  Bytes body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    body.insert(body.end(), chunk, chunk + n);
  }
  g_object_unref(stream);
  return body;
}

Headers read_headers(WebKitURISchemeRequest* request) {
  Headers headers;
  SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request);
  if (soup == nullptr) return headers;
  soup_message_headers_foreach(
      soup,
      [](const char* name, const char* value, gpointer data) {
        std::string key(name);
        for (char& c : key) c = static_cast<char>(g_ascii_tolower(c));
        (*static_cast<Headers*>(data))[key] = value;
      },
      &headers);
  return headers;
}

// Text from a page, fit for one log line: printable ASCII only, and not too long.
std::string loggable(std::string_view text) {
  constexpr std::size_t kMost = 200;
  std::string out;
  for (char c : text.substr(0, kMost)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (text.size() > kMost) out += "...";
  return out;
}

}  // namespace

config::CallOrigin origin_of_page(const char* page_uri) {
  std::string_view page = page_uri ? page_uri : "";
  std::string own = std::string(kPageOrigin) + "/";
  if (page.starts_with(own)) return {config::CallContext::Kind::kLocal, ""};
  return {config::CallContext::Kind::kRemote, std::string(page)};
}

config::CallOrigin origin_of_call(const char* page_uri, const Headers& headers) {
  config::CallOrigin top = origin_of_page(page_uri);
  if (top.kind != config::CallContext::Kind::kLocal) return top;
  // The top page is ours, but the call may come from a frame inside it. The engine names the calling
  // frame's address in Referer (a page may drop it, never set it to another origin's address) and an
  // origin in Origin when it sends one; a call that names no frame of ours is not ours.
  auto origin = headers.find("origin");
  if (origin != headers.end() && origin->second != kPageOrigin) return {config::CallContext::Kind::kRemote, origin->second};
  auto referer = headers.find("referer");
  if (referer == headers.end()) return {config::CallContext::Kind::kRemote, ""};
  return origin_of_page(referer->second.c_str());
}

void GtkApp::handle_scheme_request(WebKitURISchemeRequest* request) {
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  if (!path.starts_with(kInvokePrefix)) {
    std::string key = unescape(path);
    if (key.empty() || key == "/") key = "/index.html";
    auto content = options_.assets ? options_.assets->asset_get(key) : std::nullopt;
    if (!content) {
      finish_text(request, 404, "text/plain", "Not Found");
      return;
    }
    GBytes* body = g_bytes_new(content->data(), content->size());
    finish(request, 200, std::string(config::asset_mime_type(key)).c_str(), body);
    g_bytes_unref(body);
    if (startup_marks_on()) startup_mark("served " + key);
    return;
  }

  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::strcmp(method, "POST") != 0) {
    finish_text(request, 405, "text/plain", "Method Not Allowed");
    return;
  }

  CommandCall call;
  call.name = unescape(std::string_view(path).substr(kInvokePrefix.size()));
  if (startup_marks_on()) startup_mark("call " + loggable(call.name));
  call.app = this;
  call.headers = read_headers(request);
  Bytes body = read_body(request);
  auto content_type = call.headers.find("content-type");
  if (content_type != call.headers.end() && content_type->second.starts_with("application/json")) {
    Json parsed = Json::parse(body.begin(), body.end(), nullptr, false);
    if (parsed.is_discarded()) {
      answer(request, InvokeResponse::of_error("the arguments of " + call.name + " are not valid JSON"));
      return;
    }
    call.payload = std::move(parsed);
  } else {
    call.payload = std::move(body);
  }

  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto record = view ? record_of(view) : nullptr;
  config::CallOrigin origin = origin_of_call(view ? webkit_web_view_get_uri(view) : nullptr, call.headers);
  call.origin = origin.kind == config::CallContext::Kind::kLocal ? Origin::kLocal : Origin::kRemote;
  if (record) {
    call.window_label = record->label;
    call.webview_label = record->label;
  }

  // The answer may come from any thread and after this returns; it is always finished on the main thread.
  g_object_ref(request);
  auto poster = poster_;
  std::string marked = startup_marks_on() ? loggable(call.name) : std::string();
  call.responder = Responder([request, poster, marked](InvokeResponse response) {
    auto finish_it = [request, response = std::move(response), marked]() mutable {
      answer(request, std::move(response));
      if (!marked.empty()) startup_mark("answered " + marked);
      g_object_unref(request);
    };
    if (poster->on_main_thread()) {
      finish_it();
    } else if (!poster->post(std::move(finish_it), [request] { g_object_unref(request); })) {
      // The loop has ended; the page goes with it.
    }
  });

  if (!options_.permissions) {
    call.responder.reject("Command " + call.name + " not allowed by ACL");
    return;
  }
  auto grants = config::check_call(*options_.permissions, call.name, call.window_label, call.webview_label, origin);
  if (!grants.ok()) {
    if (origin.kind == config::CallContext::Kind::kRemote) {
      log::warn("shell", "refused " + loggable(call.name) + " from " +
                             (origin.url.empty() ? std::string("an unnamed frame") : loggable(origin.url)) + ": " +
                             loggable(grants.message()));
    }
    call.responder.reject(grants.message());
    return;
  }
  dispatch_call(std::move(call));
}

void GtkApp::dispatch_call(CommandCall call) {
  std::string name = call.name;
  if (name.starts_with("plugin:")) {
    auto bar = name.find('|');
    std::string group = name.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    std::string command = bar == std::string::npos ? std::string() : name.substr(bar + 1);
    for (auto& plugin : state_.plugins) {
      if (plugin->name() != group) continue;
      Responder responder = call.responder;
      if (!plugin->handle(*this, command, call) && !responder.used()) {
        responder.reject(name + " is not supported on this system");
      }
      return;
    }
    Responder responder = call.responder;
    if (!handle_builtin_command(*this, group, command, call) && !responder.used()) {
      responder.reject(name + " is not supported on this system");
    }
    return;
  }
  Responder responder = call.responder;
  if (!state_.invoke_handler || !state_.invoke_handler(std::move(call))) {
    if (!responder.used()) responder.reject("Command " + name + " not found");
  }
}

}  // namespace lumenark::shell::gtk
