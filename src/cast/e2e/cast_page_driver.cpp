// Drives cast.html in a headless Chromium over the DevTools protocol: waits until the page is
// connected and shows a live state, sends a command with a wrong PIN and one with the right PIN, and
// waits until the relayed command comes back to the page.
// Usage: cast_page_driver <devtools port> <right pin> <cast port>. Exits 0 on success.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "cast/testing/cast_clients.h"

namespace {

using lumenark::cast::testing::HttpCall;
using lumenark::cast::testing::WsClient;
using Json = nlohmann::json;

int fail(const std::string& why) {
  std::fprintf(stderr, "E2E driver: %s\n", why.c_str());
  return 1;
}

// One DevTools session with a single page. Calls go strictly one at a time: each waits for its own
// answer before the next is sent.
class Page {
 public:
  Page(std::uint16_t port, const std::string& path) : ws_(port, {}, 0, path) {}
  bool connected() const { return ws_.connected(); }

  // The value of a page expression, or null.
  Json evaluate(const std::string& expression) {
    int id = ++next_id_;
    Json call = {{"id", id}, {"method", "Runtime.evaluate"},
                 {"params", {{"expression", expression}, {"returnByValue", true}}}};
    if (!ws_.send(call.dump())) return nullptr;
    for (;;) {
      auto text = ws_.read();
      if (!text) return nullptr;
      Json answer = Json::parse(*text, nullptr, false);
      // A message without an id reads as 0 while ids start at 1, so events and text that does not
      // parse are skipped instead of being taken for the answer.
      if (answer.is_object() && answer.value("id", 0) == id) {
        // An expression yielding undefined has no value member and becomes null here, which
        // until() counts as not yet true.
        return answer["result"]["result"].value("value", Json());
      }
    }
  }

  // Asks up to 600 times with 100 ms between, so it gives up after 60 seconds plus the round
  // trips. Only a JSON true ends it early; a null from a failed call is simply retried.
  bool until(const std::string& condition) {
    for (int i = 0; i < 600; ++i) {
      if (evaluate(condition) == true) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  WsClient ws_;
  int next_id_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: cast_page_driver <devtools port> <pin> <cast port>");
  auto port = static_cast<std::uint16_t>(std::stoi(argv[1]));
  std::string pin = argv[2];
  // The colon and slash pin the whole port: for 80 the text is ":80/", which does not match a URL
  // holding ":8080/".
  const std::string cast_origin = ":" + std::string(argv[3]) + "/";

  std::string path;
  for (int i = 0; i < 600 && path.empty(); ++i) {
    HttpCall list;
    list.target = "/json/list";
    list.headers = {};
    auto reply = lumenark::cast::testing::http_call(port, list);
    Json pages = Json::parse(reply.body, nullptr, false);
    // A reply that is not a JSON array counts as an empty list, and the next round asks again.
    for (const Json& page : pages.is_array() ? pages : Json::array()) {
      std::string url = page.value("url", "");
      std::string socket = page.value("webSocketDebuggerUrl", "");
      if (page.value("type", "") == "page" && url.find(cast_origin) != std::string::npos && !socket.empty()) {
        // Page connects by port and path, so "host:9222/devtools/page/A" is cut down to
        // "/devtools/page/A".
        path = socket.substr(socket.find("/devtools/"));
      }
    }
    if (path.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (path.empty()) return fail("no cast page in the browser");

  Page page(port, path);
  if (!page.connected()) return fail("cannot reach the page");
  if (!page.until("document.getElementById('connection').textContent === 'Connected'")) {
    return fail("the page did not connect");
  }
  if (!page.until("document.getElementById('state').textContent.includes('Slide')")) {
    return fail("the page shows no live state");
  }
  std::printf("E2E page state: %s\n", page.evaluate("document.getElementById('state').textContent").dump().c_str());

  auto send = [&](const std::string& with_pin, const std::string& action) {
    // Dumping the PIN as JSON quotes and escapes it into a valid script string; the action is
    // pasted in bare, so it must be a plain word.
    page.evaluate("document.getElementById('pin').value = " + Json(with_pin).dump() +
                  "; document.querySelector('[data-action=" + action + "]').click(); true");
  };
  // A different action from the one awaited below, so its relay could not be mistaken for that of
  // the right PIN.
  send(pin + "9", "previous");  // refused silently
  // The padding is deliberate: the wait below expects the command to be accepted with spaces
  // around the PIN.
  send(" " + pin + " ", "next");
  if (!page.until("document.getElementById('command').textContent.startsWith('Last command: \"next\"')")) {
    return fail("the remote command did not come back");
  }
  std::printf("E2E page command: %s\n", page.evaluate("document.getElementById('command').textContent").dump().c_str());
  return 0;
}
