/*
 * Parses JSON text into a tree whose values carry the position where they ended, and gives
 * failures a line and column. nlohmann-json does the parsing: it pulls bytes through an iterator
 * that counts them in a tracker and calls the tree builder for each event. The builder puts each
 * value into the innermost open container, or makes it the root, and stamps it from the tracker. A
 * callback that returns false stops the parse, and the error it stored is what the caller gets.
 * The tracker must outlive the iterator and the builder, which only refer to it.
 */
#include "trovex-common/json/json_value.h"

#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>

#include "trovex-common/debug_text.h"
#include "trovex-common/json/number_text.h"

namespace trovex {
namespace {

// Counts lines and columns of the bytes the parser has taken. The parser reads one byte past the
// end of a number before it knows the number is over, so the position before the last byte is
// kept as well.
struct PositionTracker {
  JsonPosition current;
  JsonPosition before_last;
  char last = 0;
  bool any = false;

  void consume(char c) {
    // Saved before the counters move, so one byte can be taken back even when it was a newline and
    // the old column would be lost.
    before_last = current;
    last = c;
    any = true;
    if (c == '\n') {
      ++current.line;
      current.column = 0;
    } else {
      ++current.column;
    }
  }
};

// The input iterator handed to nlohmann-json; advancing it counts the byte it leaves.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* at, PositionTracker* tracker) : at_(at), tracker_(tracker) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    // The byte is counted before the pointer moves off it. The end iterator has no tracker, as it
    // is only compared against.
    if (tracker_ != nullptr) tracker_->consume(*at_);
    ++at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.at_ == b.at_; }
  friend bool operator!=(const CountingIterator& a, const CountingIterator& b) { return a.at_ != b.at_; }

 private:
  const char* at_ = nullptr;
  // Shared by all copies of an iterator: advancing two copies over the same byte would count it
  // twice.
  PositionTracker* tracker_ = nullptr;
};

bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Builds the JsonValue tree from the parser's events. `open_` holds the containers being filled;
// only the innermost one grows, so pointers to the outer ones stay valid.
class TreeBuilder {
 public:
  using json = nlohmann::json;
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  TreeBuilder(std::string_view text, const PositionTracker& tracker) : text_(text), tracker_(tracker) {}

  bool null() { return add_scalar(JsonValue{}); }
  bool boolean(bool value) {
    JsonValue v;
    v.kind = JsonKind::Bool;
    v.boolean = value;
    return add_scalar(std::move(v));
  }
  bool number_integer(number_integer_t value) {
    JsonValue v;
    // Non-negative integers are stored as Unsigned whichever callback brings them, so Signed
    // always means below zero. json_read_u64 relies on this to tell a bad value from a bad type.
    if (value >= 0) {
      v.kind = JsonKind::Unsigned;
      v.unsigned_value = static_cast<uint64_t>(value);
    } else {
      v.kind = JsonKind::Signed;
      v.signed_value = value;
    }
    return add_number(std::move(v));
  }
  bool number_unsigned(number_unsigned_t value) {
    JsonValue v;
    v.kind = JsonKind::Unsigned;
    v.unsigned_value = value;
    return add_number(std::move(v));
  }
  bool number_float(number_float_t value, const string_t&) {
    JsonValue v;
    v.kind = JsonKind::Float;
    v.float_value = value;
    return add_number(std::move(v));
  }
  bool string(string_t& value) {
    JsonValue v;
    v.kind = JsonKind::String;
    v.string = std::move(value);
    return add_scalar(std::move(v));
  }
  bool binary(binary_t&) { return fail("unexpected binary value"); }

  bool start_object(std::size_t) { return open(JsonKind::Object); }
  // A key is held here until its value arrives and place() joins the two. A container is placed as
  // soon as it opens, so keys inside it can overwrite the pending one without harm.
  bool key(string_t& key) {
    pending_key_ = std::move(key);
    pending_key_end_ = tracker_.current;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonKind::Array); }
  bool end_array() { return close(); }

  // `bytes_read` is the parser's own count, which undoes its look-ahead and counts the end of
  // the input as one byte read.
  bool parse_error(std::size_t bytes_read, const std::string&, const nlohmann::detail::exception& ex) {
    // The first error is kept; a later report must not replace it.
    if (error_.has_value()) return false;
    const JsonPosition at = position_of(bytes_read < text_.size() ? bytes_read : text_.size());
    // With the root complete, whatever fails must come after it, as in "1 2", so the library's
    // text gives way to a plainer one.
    if (root_done_) {
      error_ = JsonError::at("trailing characters", at);
      return false;
    }
    std::string message = ex.what();
    // Drop the library's own prefix and byte position; our position follows in the error.
    const size_t prefix_end = message.find(": ", message.find("parse error"));
    if (message.rfind("[json.exception.", 0) == 0 && prefix_end != std::string::npos) {
      message.erase(0, prefix_end + 2);
    }
    error_ = JsonError::at(std::move(message), at);
    return false;
  }

  bool failed() const { return error_.has_value(); }
  JsonError take_error() { return std::move(*error_); }
  JsonValue take_root() { return std::move(root_); }

 private:
  // Recounts from the start of the text with the same newline rule as PositionTracker::consume;
  // the two must agree or errors and values would use different positions. The cost is linear but
  // paid only on a parse error.
  JsonPosition position_of(size_t offset) const {
    JsonPosition position;
    for (size_t i = 0; i < offset; ++i) {
      if (text_[i] == '\n') {
        ++position.line;
        position.column = 0;
      } else {
        ++position.column;
      }
    }
    return position;
  }

  bool fail(std::string message) {
    error_ = JsonError::at(std::move(message), tracker_.current);
    return false;
  }

  // The returned address is what open() keeps for the container. It stays good until the parent
  // takes its next child, which happens only after this one has closed.
  JsonValue* place(JsonValue value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    JsonValue& parent = *open_.back();
    if (parent.kind == JsonKind::Array) {
      parent.items.push_back(std::move(value));
      return &parent.items.back();
    }
    parent.members.push_back(JsonMember{std::move(pending_key_), pending_key_end_, std::move(value)});
    return &parent.members.back().value;
  }

  bool add_scalar(JsonValue value) {
    value.end = tracker_.current;
    place(std::move(value));
    if (open_.empty()) root_done_ = true;
    return true;
  }

  bool add_number(JsonValue value) {
    // A byte that cannot belong to the number was read ahead and is not part of it.
    const bool read_ahead = tracker_.any && !is_number_byte(tracker_.last);
    // In "[12," the comma has already been taken when the number is reported, so the end is column
    // 3 from before_last, not 4. When the text ends with the number nothing extra was taken and
    // the current position is right.
    value.end = read_ahead ? tracker_.before_last : tracker_.current;
    place(std::move(value));
    if (open_.empty()) root_done_ = true;
    return true;
  }

  bool open(JsonKind kind) {
    // Checked before anything is added, so kJsonMaxDepth open containers are accepted and the next
    // one fails.
    if (open_.size() >= static_cast<size_t>(kJsonMaxDepth)) return fail("recursion limit exceeded");
    JsonValue value;
    value.kind = kind;
    // The container enters the tree empty and is filled in place; its end stays unset until
    // close().
    open_.push_back(place(std::move(value)));
    return true;
  }

  bool close() {
    open_.back()->end = tracker_.current;
    open_.pop_back();
    if (open_.empty()) root_done_ = true;
    return true;
  }

  std::string_view text_;
  const PositionTracker& tracker_;
  JsonValue root_;
  std::vector<JsonValue*> open_;
  std::string pending_key_;
  JsonPosition pending_key_end_;
  // Set when the outermost value is complete: at once for a scalar, at the closing bracket for a
  // container.
  bool root_done_ = false;
  std::optional<JsonError> error_;
};

}  // namespace

std::string JsonError::display() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string JsonError::debug() const {
  return "Error(" + debug_quote(message) + ", line: " + std::to_string(line) + ", column: " + std::to_string(column) +
         ")";
}

std::string JsonValue::describe() const {
  switch (kind) {
    case JsonKind::Null: return "null";
    case JsonKind::Bool: return boolean ? "boolean `true`" : "boolean `false`";
    case JsonKind::Unsigned: return "integer `" + std::to_string(unsigned_value) + "`";
    case JsonKind::Signed: return "integer `" + std::to_string(signed_value) + "`";
    case JsonKind::Float: return "floating point `" + format_f64_shortest(float_value) + "`";
    case JsonKind::String: return "string " + debug_quote(string);
    case JsonKind::Array: return "sequence";
    case JsonKind::Object: return "map";
  }
  return "value";
}

JsonResult<JsonValue> json_parse(std::string_view text) {
  PositionTracker tracker;
  // The library would skip a byte-order mark silently; it is not white space, so refuse it.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    tracker.consume(text[0]);
    return JsonError::at("expected value", tracker.current);
  }
  TreeBuilder builder(text, tracker);
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // Only the begin iterator carries the tracker. Strict mode makes the library report bytes left
  // after the root, which the builder turns into "trailing characters".
  const bool parsed = nlohmann::json::sax_parse(CountingIterator(begin, &tracker), CountingIterator(end, nullptr),
                                                &builder, nlohmann::json::input_format_t::json, /*strict=*/true,
                                                /*ignore_comments=*/false);
  if (!parsed || builder.failed()) {
    if (builder.failed()) return builder.take_error();
    // Fallback for a parse that stopped without the builder having stored an error.
    return JsonError::at("invalid JSON", tracker.current);
  }
  return builder.take_root();
}

}  // namespace trovex
