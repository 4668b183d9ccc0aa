// A query for tests whose matches are given per segment by a function, so searcher tests need no
// real scoring. Test-only.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "trovex/core/query.h"
#include "trovex/core/weight.h"
#include "trovex/reader/segment_reader.h"

namespace trovex::testing {

using SegmentMatches = std::function<std::vector<std::pair<DocId, Score>>(const SegmentReader& reader)>;

// Walks a fixed list in the order given, without sorting, so the function supplying it must list
// documents in ascending order. It stands on the first match from the start, before any advance().
class ListScorer final : public Scorer {
 public:
  explicit ListScorer(std::vector<std::pair<DocId, Score>> matches) : matches_(std::move(matches)) {}
  DocId advance() override {
    // The position stops at the list's size, so further calls after the end keep answering
    // END_OF_DOCS.
    if (position_ < matches_.size()) ++position_;
    return doc();
  }
  DocId doc() const override { return position_ < matches_.size() ? matches_[position_].first : END_OF_DOCS; }
  uint32_t estimated_len() const override { return static_cast<uint32_t>(matches_.size()); }
  // REQUIRES: doc() is not END_OF_DOCS, since the position must name a list entry.
  Score score() override { return matches_[position_].second; }

 private:
  std::vector<std::pair<DocId, Score>> matches_;
  size_t position_ = 0;
};

class ListWeight final : public Weight {
 public:
  explicit ListWeight(SegmentMatches matches) : matches_(std::move(matches)) {}
  // Calls the function anew for each scorer. The Score argument is ignored, so listed scores come
  // out unchanged.
  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score) const override {
    return std::unique_ptr<Scorer>(std::make_unique<ListScorer>(matches_(reader)));
  }
  // Answers the document id as the value, whether or not it is listed: document 7 explains as 7,
  // which lets a test see which document was asked for.
  Result<ScoreExplanation> explain(const SegmentReader&, DocId doc) const override {
    return ScoreExplanation{"listed", static_cast<Score>(doc), {}, {}};
  }
  Result<uint32_t> count(const SegmentReader& reader) const override { return weight_default_count(*this, reader); }

 private:
  SegmentMatches matches_;
};

// Clones and weights each copy the function, so they do not depend on this query staying alive;
// whatever the function captures by reference must outlive them all.
class ListQuery final : public Query {
 public:
  explicit ListQuery(SegmentMatches matches) : matches_(std::move(matches)) {}
  std::unique_ptr<Query> clone_boxed() const override { return std::make_unique<ListQuery>(matches_); }
  std::string debug() const override { return "ListQuery"; }
  Result<std::unique_ptr<Weight>> weight(const ScoringMode&) const override {
    return std::unique_ptr<Weight>(std::make_unique<ListWeight>(matches_));
  }
  void visit_terms(const TermVisitor&) const override {}

 private:
  SegmentMatches matches_;
};

}  // namespace trovex::testing
