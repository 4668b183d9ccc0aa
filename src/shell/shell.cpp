/*
 * Holds the backend-independent parts of the shell: writing JSON text, reading call payloads,
 * delivering answers and collecting what a backend is built from. The JSON writer copies plain
 * text in runs and leaves ill-formed strings and rarer values to nlohmann. A command's answer is
 * wrapped in an InvokeResponse and passes through the Responder's shared state, which lets one
 * answer through to the sink. Builder gathers registrations and hands them over to the backend in
 * build, so they must all come before it.
 */
#include "shell/shell.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <unistd.h>

#include "base/utf8.h"

namespace lumenark::shell {

Json sorted_object(const Json& object) {
  if (!object.is_object()) return object;
  // Sorting pairs of key and pointer moves no JSON values around; each value is copied once, when
  // the result is filled. Since Json keeps insertion order, filling it in sorted order is what
  // fixes the order of the keys.
  std::vector<std::pair<std::string, const Json*>> members;
  members.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(it.key(), &it.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json sorted = Json::object();
  for (const auto& [key, value] : members) sorted[key] = *value;
  return sorted;
}

namespace {

// Bytes a JSON string carries as they are, without a look at what follows: printable ASCII but the
// quotation mark and the reverse solidus.
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> plain{};
  // 0x7F counts as plain, since JSON requires escapes only below 0x20 and for the two excluded
  // characters.
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// Appends `text` quoted; false, with nothing appended, when it holds an ill-formed sequence.
bool append_quoted(std::string& out, std::string_view text) {
  // The starting length is kept so that a failure halfway can undo the opening quote and all text
  // appended since.
  const std::size_t start = out.size();
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Finds the longest stretch that needs no escape and copies it in one go. For ab"c the first
    // pass copies ab and escapes the quote, and the second copies c and ends the loop.
    std::size_t run = i;
    while (run < text.size() && kPlainByte[static_cast<unsigned char>(text[run])]) ++run;
    out.append(text.data() + i, run - i);
    if (run == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[run]);
    if (byte >= 0x80) {
      const utf8::Decoded decoded = utf8::decode_at(text, run);
      if (!decoded.valid) {
        out.resize(start);
        return false;
      }
      // A well-formed multi-byte character is copied unescaped and skipped whole, so its
      // continuation bytes are never examined on their own.
      out.append(text.data() + run, decoded.length_bytes);
      i = run + decoded.length_bytes;
      continue;
    }
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
    i = run + 1;
  }
  out.push_back('"');
  return true;
}

// Whether every string of `value`, keys included, is well-formed UTF-8.
bool well_formed_texts(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!utf8::is_valid(key) || !well_formed_texts(member)) return false;
      }
      return true;
    case Json::value_t::array:
      for (const Json& element : value.get_ref<const Json::array_t&>()) {
        if (!well_formed_texts(element)) return false;
      }
      return true;
    case Json::value_t::string: return utf8::is_valid(value.get_ref<const std::string&>());
    default: return true;
  }
}

// Walks the value recursively and writes it without spaces, with object members in their stored
// order. Nesting depth is therefore bounded by the stack.
void append_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, key);
        out.push_back(':');
        append_json(out, member);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& element : value.get_ref<const Json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_json(out, element);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::string: append_json_string(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      // The longest 64-bit values take 20 characters, sign included, so to_chars always has room
      // and its error code needs no check.
      char digits[24];
      // Signed and unsigned are kept apart because values above the int64 maximum would come out
      // negative if read as signed.
      const auto written = value.is_number_unsigned()
                               ? std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>())
                               : std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>());
      out.append(digits, written.ptr);
      return;
    }
    default:
      // Floating point numbers, binary values: rare in answers, written as nlohmann writes them.
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

}  // namespace

void append_json_string(std::string& out, const std::string& text, Json::error_handler_t on_ill_formed) {
  // Ill-formed text is rare and its rules are nlohmann's own: it writes (or refuses) that string.
  if (!append_quoted(out, text)) out += Json(text).dump(-1, ' ', false, on_ill_formed);
}

void check_json_text(const Json& value) {
  // Only an ill-formed string makes dump() throw; it then throws its own error.
  if (!well_formed_texts(value)) (void)value.dump();
}

std::string json_text(const Json& value) {
  std::string out;
  append_json(out, value);
  return out;
}

// The pointer leads into the call's own payload, so it is valid only while the call lives and its
// payload is not changed. A key that holds JSON null gives a pointer to that null, not nullptr.
const Json* payload_value(const CommandCall& call, const char* key) {
  const Json* payload = std::get_if<Json>(&call.payload);
  if (payload == nullptr || !payload->is_object()) return nullptr;
  auto it = payload->find(key);
  return it == payload->end() ? nullptr : &*it;
}

std::string payload_text(const CommandCall& call, const char* key) {
  const Json* value = payload_value(call, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Like its siblings below, sets `kind` together with the one field that belongs to it; the other
// fields keep their defaults.
InvokeResponse InvokeResponse::of_json(Json value) {
  InvokeResponse r;
  r.kind = Kind::kJson;
  r.json = std::move(value);
  return r;
}

InvokeResponse InvokeResponse::of_json_text(std::string text) {
  InvokeResponse r;
  r.kind = Kind::kJsonText;
  r.json_text = std::move(text);
  return r;
}

InvokeResponse InvokeResponse::of_bytes(Bytes value) {
  InvokeResponse r;
  r.kind = Kind::kBytes;
  r.bytes = std::move(value);
  return r;
}

FileBody::~FileBody() {
  // release() leaves -1 behind, so a descriptor that was handed on is not closed a second time
  // here.
  if (fd_ >= 0) ::close(fd_);
}

InvokeResponse InvokeResponse::of_file(std::shared_ptr<FileBody> file) {
  InvokeResponse r;
  r.kind = Kind::kFile;
  r.file = std::move(file);
  return r;
}

InvokeResponse InvokeResponse::of_error(std::string text) {
  InvokeResponse r;
  r.kind = Kind::kError;
  r.error = std::move(text);
  return r;
}

// Shared by all copies of a Responder, so an answer through one copy marks every other as used.
struct Responder::State {
  Sink sink;
  std::atomic<bool> used{false};
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::respond(InvokeResponse response) const {
  // A default-constructed Responder has no state; answers to it are dropped silently.
  if (!state_) return;
  // Testing and setting the flag is one atomic step, so when two threads answer at once only one
  // reaches the sink.
  if (state_->used.exchange(true)) {
    std::fprintf(stderr, "a command answered twice; the second answer is dropped\n");
    return;
  }
  if (state_->sink) state_->sink(std::move(response));
}

void Responder::resolve(Json value) const { respond(InvokeResponse::of_json(std::move(value))); }
void Responder::resolve_bytes(Bytes value) const { respond(InvokeResponse::of_bytes(std::move(value))); }
void Responder::reject(std::string text) const { respond(InvokeResponse::of_error(std::move(text))); }
bool Responder::used() const { return state_ && state_->used.load(); }

Builder::Builder(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  state_.plugins.push_back(std::move(plugin));
  return *this;
}

// A second call replaces the earlier hook, whereas plugins add up in the order they are
// registered.
Builder& Builder::setup(std::function<Status(App&)> hook) {
  state_.setup = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  state_.invoke_handler = std::move(handler);
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(std::shared_ptr<const config::AppContext> context) {
  // Moves the collected state out, so the builder has no registrations left to build from a second
  // time.
  return backend_->build(std::move(state_), std::move(context));
}

int Builder::run(App& app, RunEventHandler on_run_event) { return backend_->run(app, std::move(on_run_event)); }

void Builder::fatal_duplicate_state(const char* type_name) {
  std::fprintf(stderr, "state for type '%s' is already being managed\n", type_name);
  std::abort();
}

}  // namespace lumenark::shell
