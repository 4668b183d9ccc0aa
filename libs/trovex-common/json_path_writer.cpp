/*
 * Appends segments to one growing path and rewrites dots only in the text just added, so earlier
 * segments keep theirs when expansion is switched on later.
 */
#include "trovex-common/json_path_writer.h"

namespace trovex {

void JsonPathWriter::push(std::string_view segment) {
  indices_.push_back(path_.size());
  // Counts segments instead of testing for an empty path, so an empty first segment is still
  // followed by a separator.
  if (indices_.size() > 1) path_.push_back(kJsonPathSeparator);
  const size_t start = path_.size();
  path_.append(segment);
  if (expand_dots_) {
    for (size_t i = start; i < path_.size(); ++i) {
      if (path_[i] == '.') path_[i] = kJsonPathSeparator;
    }
  }
}

}  // namespace trovex
