// Random posting lists for the combining scorers' tests, with their set oracles. Scores are
// multiples of 1/8 below 8, so every sum of a few of them is exact whatever the order of
// addition; the tests that pin an order use their own small fixtures. Test-only.
#pragma once

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "trovex/query/testing/vector_scorer.h"

namespace trovex::testing {

struct Postings {
  std::vector<DocId> docs;
  std::vector<Score> scores;
};

// Each doc below max_doc with probability `density`, with a dyadic score in (0, 8).
inline Postings random_postings(std::mt19937& rng, DocId max_doc, double density) {
  std::bernoulli_distribution keep(density);
  std::uniform_int_distribution<int> eighths(1, 63);
  Postings p;
  for (DocId d = 0; d < max_doc; ++d) {
    if (!keep(rng)) continue;
    p.docs.push_back(d);
    p.scores.push_back(static_cast<Score>(eighths(rng)) / 8.0f);
  }
  return p;
}

inline std::unique_ptr<VectorScorer> scorer_of(const Postings& p, size_t block_size = 128) {
  return std::make_unique<VectorScorer>(p.docs, p.scores, std::nullopt, block_size);
}

template <typename Member = Scorer>
std::vector<std::unique_ptr<Member>> scorers_of(const std::vector<Postings>& lists) {
  std::vector<std::unique_ptr<Member>> scorers;
  for (const Postings& p : lists) scorers.push_back(scorer_of(p));
  return scorers;
}

// doc -> (number of lists holding it, sum of their scores).
struct Holding {
  int holders = 0;
  Score sum = 0.0f;
};
inline std::map<DocId, Holding> holdings_of(const std::vector<Postings>& lists) {
  std::map<DocId, Holding> out;
  for (const Postings& p : lists) {
    for (size_t i = 0; i < p.docs.size(); ++i) {
      Holding& h = out[p.docs[i]];
      ++h.holders;
      h.sum += p.scores[i];
    }
  }
  return out;
}

// The (doc, score) pairs a scorer yields by advance from where it stands.
inline std::vector<std::pair<DocId, Score>> walk(Scorer& scorer) {
  std::vector<std::pair<DocId, Score>> out;
  for (DocId d = scorer.doc(); d != END_OF_DOCS; d = scorer.advance()) out.emplace_back(d, scorer.score());
  return out;
}

}  // namespace trovex::testing
