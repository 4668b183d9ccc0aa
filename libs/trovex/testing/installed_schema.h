// The schema of the installed library index, as its meta.json holds it: nine stored text fields,
// none of them fast. Shared by the tests that read that schema. Test-only.
#pragma once

#include <string>
#include <vector>

namespace trovex::testing {

// A text field entry with positions or basic records and the given tokenizer.
inline std::string installed_text_entry_json(const std::string& name, const std::string& record,
                                             const std::string& tokenizer) {
  return R"({"name":")" + name + R"(","type":"text","options":{"indexing":{"record":")" + record +
         R"(","fieldnorms":true,"tokenizer":")" + tokenizer + R"("},"stored":true,"fast":false}})";
}

inline std::string installed_schema_json() {
  const std::vector<std::string> entries = {
      installed_text_entry_json("title", "position", "default"), installed_text_entry_json("title_raw", "basic", "raw"),
      installed_text_entry_json("body", "position", "default"),  installed_text_entry_json("source", "basic", "raw"),
      installed_text_entry_json("id", "basic", "raw"),           installed_text_entry_json("code", "basic", "raw"),
      installed_text_entry_json("location", "basic", "raw"),     installed_text_entry_json("doc_type", "basic", "raw"),
      installed_text_entry_json("paragraph_ref", "basic", "raw"),
  };
  std::string json = "[";
  for (size_t i = 0; i < entries.size(); ++i) json += (i > 0 ? "," : "") + entries[i];
  return json + "]";
}

}  // namespace trovex::testing
