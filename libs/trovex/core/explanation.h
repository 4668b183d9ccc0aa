// ScoreExplanation: why a document got its score, as a tree of described values. Plain value,
// deep-copied with the tree; owned by whoever receives it. An empty `details` or `context` list
// stands for one that was never started.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "trovex/core/doc_set.h"

namespace trovex {

struct ScoreExplanation {
  std::string description;
  Score value = 0.0f;
  std::vector<ScoreExplanation> details;
  std::vector<std::string> context;

  // A node without details or context.
  static ScoreExplanation make(std::string description, Score value) {
    ScoreExplanation node;
    node.description = std::move(description);
    node.value = value;
    return node;
  }
  void add_detail(ScoreExplanation child) { details.push_back(std::move(child)); }
  void add_const(std::string child_description, Score child_value) {
    details.push_back(make(std::move(child_description), child_value));
  }
  void add_context(std::string text) { context.push_back(std::move(text)); }
};

// A developer's dump: one line per node, "description: value" (value in shortest round-trip
// form), children indented two spaces deeper, context lines after the node's children prefixed
// "context: ". Not shown to operators.
std::string explanation_tree_text(const ScoreExplanation& explanation);

}  // namespace trovex
