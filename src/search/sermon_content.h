// One sermon's full text: the `Message` record read strictly from its installed JSON file (unknown
// keys skipped, repeated keys and wrong types refused) and written back as JSON with every key in
// order, absent values as null. Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/shell.h"

namespace lumenark::search {

struct ContentBlock {
  std::string type;
  std::optional<std::string> text;
  std::optional<std::int32_t> level;
  std::optional<std::string> ref;
  friend bool operator==(const ContentBlock&, const ContentBlock&) = default;
};

struct Message {
  std::string id;
  std::string title;
  std::string sermon_code;
  std::string location;
  std::vector<ContentBlock> content;
  friend bool operator==(const Message&, const Message&) = default;
};

// The JSON reader's error text ("missing field `location` at line 1 column 40") on failure.
Result<Message> parse_message(std::string_view text);
shell::Json message_json(const Message& message);

// Finds "themessage/{id}.json" among the installed resources and reads it. Answers "Sermon file
// with id {} not found", "Failed to read sermon file: {}" or "Failed to parse sermon JSON: {}".
Result<Message> read_sermon_file(const shell::App& app, const std::string& id);

}  // namespace lumenark::search
