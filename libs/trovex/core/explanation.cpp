/*
 * Renders an explanation depth first into one shared string, each node writing its own line before
 * its children.
 */
#include "trovex/core/explanation.h"

#include <charconv>

namespace trovex {
namespace {

void append_node(const ScoreExplanation& node, size_t depth, std::string& out) {
  const std::string indent(depth * 2, ' ');
  char value[32];
  // to_chars writes no terminating zero, so the text is taken from the range up to the returned
  // end pointer.
  const auto end = std::to_chars(value, value + sizeof value, node.value).ptr;
  out += indent + node.description + ": " + std::string(value, end) + "\n";
  for (const ScoreExplanation& child : node.details) append_node(child, depth + 1, out);
  for (const std::string& line : node.context) out += indent + "  context: " + line + "\n";
}

}  // namespace

std::string explanation_tree_text(const ScoreExplanation& explanation) {
  std::string out;
  append_node(explanation, 0, out);
  return out;
}

}  // namespace trovex
