// ScoreExplanation: why a document got its score, as a tree of described values. Plain value.
#pragma once

#include <string>
#include <vector>

#include "trovex/core/doc_set.h"

namespace trovex {

struct ScoreExplanation {
  std::string description;
  Score value = 0.0f;
  std::vector<ScoreExplanation> details;
  std::vector<std::string> context;
};

}  // namespace trovex
