// Weights and queries for the boolean tests whose scorers come from fixed lists or from a Zipf
// field, so the clause-combination build can be checked without an index folder. They never
// look at the segment reader they are given. Test-only.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "trovex/core/empty_scorer.h"
#include "trovex/core/query.h"
#include "trovex/query/testing/vector_scorer.h"
#include "trovex/query/testing/zipf_terms.h"
#include "trovex/schema/term.h"

namespace trovex::testing {

// Docs with their scores; explains a listed doc as ("<name>", its score).
class ListWeight final : public Weight {
 public:
  ListWeight(std::string name, std::vector<DocId> docs, std::vector<Score> scores)
      : name_(std::move(name)), docs_(std::move(docs)), scores_(std::move(scores)) {}

  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader&, Score boost) const override {
    std::vector<Score> boosted = scores_;
    for (Score& s : boosted) s = s * boost;
    return std::unique_ptr<Scorer>(std::make_unique<VectorScorer>(docs_, std::move(boosted)));
  }
  Result<ScoreExplanation> explain(const SegmentReader&, DocId doc) const override {
    for (size_t i = 0; i < docs_.size(); ++i) {
      if (docs_[i] == doc) return ScoreExplanation::make(name_, scores_[i]);
    }
    return document_does_not_match(doc);
  }
  Result<uint32_t> count(const SegmentReader&) const override { return static_cast<uint32_t>(docs_.size()); }

 private:
  std::string name_;
  std::vector<DocId> docs_;
  std::vector<Score> scores_;
};

// Every scorer request fails with InvalidArgument "<message>".
class FailingWeight final : public Weight {
 public:
  explicit FailingWeight(std::string message) : message_(std::move(message)) {}
  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader&, Score) const override {
    return EngineError::invalid_argument(message_);
  }
  Result<ScoreExplanation> explain(const SegmentReader&, DocId) const override {
    return EngineError::invalid_argument(message_);
  }
  Result<uint32_t> count(const SegmentReader&) const override { return EngineError::invalid_argument(message_); }

 private:
  std::string message_;
};

// Term `term` of a Zipf field, read at `level` (Basic reads no frequencies).
class ZipfTermWeight final : public Weight {
 public:
  ZipfTermWeight(const ZipfTerms& field, uint32_t term, RecordLevel level) : field_(field), term_(term), level_(level) {}
  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader&, Score boost) const override {
    auto scorer = field_.scorer(term_, level_);
    if (boost != 1.0f) return EngineError::invalid_argument("boost");
    return std::unique_ptr<Scorer>(std::move(scorer));
  }
  Result<ScoreExplanation> explain(const SegmentReader&, DocId doc) const override {
    return document_does_not_match(doc);
  }
  Result<uint32_t> count(const SegmentReader&) const override { return static_cast<uint32_t>(field_.doc_count(term_)); }

 private:
  const ZipfTerms& field_;
  uint32_t term_;
  RecordLevel level_;
};

// A query that prints as its name, visits its terms, and binds to a ListWeight (or fails).
class NamedQuery final : public Query {
 public:
  NamedQuery(std::string name, std::vector<Term> terms, bool fails = false)
      : name_(std::move(name)), terms_(std::move(terms)), fails_(fails) {}
  std::unique_ptr<Query> clone_boxed() const override { return std::make_unique<NamedQuery>(name_, terms_, fails_); }
  std::string debug() const override { return name_; }
  Result<std::unique_ptr<Weight>> weight(const ScoringMode&) const override {
    if (fails_) return EngineError::invalid_argument(name_ + " cannot be bound");
    return std::unique_ptr<Weight>(std::make_unique<ListWeight>(name_, std::vector<DocId>{1}, std::vector<Score>{1}));
  }
  void visit_terms(const TermVisitor& visitor) const override {
    for (const Term& t : terms_) visitor(t, false);
  }

 private:
  std::string name_;
  std::vector<Term> terms_;
  bool fails_;
};

}  // namespace trovex::testing
