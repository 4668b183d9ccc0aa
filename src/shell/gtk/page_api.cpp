// The page scripts of our own pages: `window.lumenark` with invoke, listen and the plugin objects.
#include "shell/gtk/gtk_internal_linux.h"

namespace lumenark::shell::gtk {

// Every plugin method goes through invoke, which posts to a path on the page's own origin. Byte
// arguments travel raw with the caller's headers; other arguments become JSON, and headers given
// with them are ignored. Failures are thrown as strings, not Error objects. Events enter through
// __lumenarkEvent, which loops over a copy of the handlers, so one registered by once can remove
// itself during delivery, and a handler that throws does not stop the rest. Log levels come from
// the array position: error is 1, trace is 5.
const std::string& core_page_script() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The outer test on window.lumenark makes a second run in the same page harmless: it
  // would otherwise start with an empty listener map. The writeFile method sends its path
  // URI-encoded in a header, because the body is taken up by the file's bytes and a header cannot
  // carry every character.
  static const std::string script = R"JS(
if (!window.lumenark) {
  const listeners = new Map();
  const invoke = async (command, args, headers) => {
    const init = { method: 'POST', headers: {} };
    if (args instanceof Uint8Array || args instanceof ArrayBuffer) {
      for (const [name, value] of Object.entries(headers || {})) init.headers[name.toLowerCase()] = String(value);
      init.headers['content-type'] = 'application/octet-stream';
      init.body = args;
    } else {
      init.headers['content-type'] = 'application/json';
      init.body = JSON.stringify(args === undefined ? {} : args);
    }
    let response;
    try {
      response = await fetch('/__lumenark/invoke/' + encodeURIComponent(command), init);
    } catch (e) {
      throw 'the command channel failed: ' + e;
    }
    if (response.ok && (response.headers.get('content-type') || '').startsWith('application/octet-stream')) {
      return await response.arrayBuffer();
    }
    const text = await response.text();
    let value;
    try { value = JSON.parse(text); } catch (e) { value = text; }
    if (!response.ok) throw (typeof value === 'string' ? value : JSON.stringify(value));
    return value;
  };
  const listen = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (e) => handler(e);
    listeners.get(event).add(entry);
    return () => { const set = listeners.get(event); if (set) set.delete(entry); };
  };
  Object.defineProperty(window, '__lumenarkEvent', {
    value: (event, payload) => {
      for (const handler of Array.from(listeners.get(event) || [])) {
        try { handler({ event, payload }); } catch (e) { console.error(e); }
      }
    },
  });
  const plugin = (name, command, args) => invoke('plugin:' + name + '|' + command, args);
  const api = {
    invoke,
    listen,
    once: (event, handler) => { const off = listen(event, (e) => { off(); handler(e); }); return off; },
    emit: (event, payload) => plugin('event', 'emit', { event, payload }),
    dialog: Object.freeze({
      message: (message, options = {}) => plugin('dialog', 'message', { message: String(message), ...options }),
      ask: (message, options = {}) => plugin('dialog', 'message', { message: String(message), buttons: 'yesNo', ...options }),
      confirm: (message, options = {}) => plugin('dialog', 'message', { message: String(message), buttons: 'okCancel', ...options }),
      open: (options = {}) => plugin('dialog', 'open', options),
      save: (options = {}) => plugin('dialog', 'save', options),
    }),
    fs: Object.freeze({
      exists: (path) => plugin('fs', 'exists', { path }),
      mkdir: (path, options = {}) => plugin('fs', 'mkdir', { path, ...options }),
      readDir: (path) => plugin('fs', 'read_dir', { path }),
      readFile: (path) => plugin('fs', 'read_file', { path }),
      readTextFile: (path) => plugin('fs', 'read_text_file', { path }),
      writeFile: (path, data) => invoke('plugin:fs|write_file', data, { path: encodeURIComponent(path) }),
      writeTextFile: (path, text) => plugin('fs', 'write_text_file', { path, data: String(text) }),
    }),
    log: Object.freeze(Object.fromEntries(['error', 'warn', 'info', 'debug', 'trace'].map(
      (name, index) => [name, (message) => plugin('log', 'log', { level: index + 1, message: String(message) })]))),
    opener: Object.freeze({
      openUrl: (url) => plugin('opener', 'open_url', { url: String(url) }),
      openPath: (path) => plugin('opener', 'open_path', { path: String(path) }),
      revealItemInDir: (path) => plugin('opener', 'reveal_item_in_dir', { path: String(path) }),
    }),
    process: Object.freeze({
      exit: (code = 0) => plugin('process', 'exit', { code }),
      relaunch: () => plugin('process', 'restart', {}),
    }),
    updater: Object.freeze({
      check: () => plugin('updater', 'check', {}),
      downloadAndInstall: () => plugin('updater', 'download_and_install', {}),
    }),
  };
  Object.defineProperty(window, 'lumenark', { value: Object.freeze(api), enumerable: true });
}
)JS";
  return script;
}

// The function wrapper makes the early return legal and keeps the script's top-level const, let
// and function declarations out of the page's global scope. A script that wants to share something
// must set it on window itself.
std::string own_pages_only(const std::string& script) {
  // The protocol property includes the colon. Only the scheme is compared, not the host. The
  // newline before the closing brace keeps a line comment at the end of the script from swallowing
  // it.
  return "(function () {\nif (location.protocol !== 'lumenark:') return;\n" + script + "\n})();\n";
}

}  // namespace lumenark::shell::gtk
