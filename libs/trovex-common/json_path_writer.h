// JsonPathWriter: builds a JSON column or term path as one text, segments separated by the byte
// 0x01; with expand_dots set, dots inside pushed segments become separators too. One owner,
// one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace trovex {

inline constexpr char kJsonPathSeparator = '\x01';

class JsonPathWriter {
 public:
  // Records where the segment starts, adds the separator unless it is the first, appends the
  // segment and, with expand_dots set, turns its dots into separators. Never fails.
  void push(std::string_view segment);

  void set_expand_dots(bool expand_dots) { expand_dots_ = expand_dots; }
  bool expand_dots() const { return expand_dots_; }

  const std::string& path() const { return path_; }
  // For every pushed segment, the length of path() before it was added.
  const std::vector<size_t>& indices() const { return indices_; }

 private:
  std::string path_;
  std::vector<size_t> indices_;
  bool expand_dots_ = false;
};

inline void json_path_writer_push(JsonPathWriter& writer, std::string_view segment) { writer.push(segment); }

}  // namespace trovex
