#include "xapian_anchor.h"

#include <xapian.h>

#include "trovex/tokenizer/tokenizers.h"

namespace lumenark::bench {

namespace {
enum FieldSlot : size_t { kBody = 2, kSource = 3, kDocType = 7 };
}  // namespace

void write_xapian_database(const std::vector<trovex::builder::LibraryDocument>& documents,
                           const std::filesystem::path& folder) {
  Xapian::WritableDatabase db(folder.string(), Xapian::DB_CREATE_OR_OVERWRITE);
  trovex::TextChainTokenizer tokenizer;
  for (const auto& document : documents) {
    Xapian::Document xd;
    std::unique_ptr<trovex::TokenCursor> cursor = tokenizer.tokenize(document.values[kBody]);
    while (const trovex::Token* token = cursor->next()) {
      xd.add_posting(token->text, static_cast<Xapian::termpos>(token->position + 1));
    }
    if (!document.values[kDocType].empty()) xd.add_boolean_term("XT" + document.values[kDocType]);
    if (!document.values[kSource].empty()) xd.add_boolean_term("XS" + document.values[kSource]);
    db.add_document(xd);
  }
  db.commit();
}

struct XapianAnchor::State {
  Xapian::Database db;
  Xapian::Enquire enquire;
  explicit State(const std::string& path) : db(path), enquire(db) {}
};

XapianAnchor::XapianAnchor(const std::filesystem::path& folder) : state_(std::make_unique<State>(folder.string())) {}
XapianAnchor::~XapianAnchor() = default;

// The library's query shape: the words ANDed (a starred word as the words it begins), then the
// phrase of the words (less a starred last one) within five extra positions at boost 2, and, when
// the query ends in a star, the phrase of all of them (the starred one as a whole word) within ten
// at boost 5: both only add to the score, except that exact mode requires the first.
XapianAnchor::Found XapianAnchor::search(const std::string& text, bool exact) {
  std::vector<Xapian::Query> words;
  std::vector<std::string> plain;  // the words as terms, stars removed
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    if (word.back() == '*') {
      while (!word.empty() && word.back() == '*') word.pop_back();
      if (word.empty()) continue;
      words.emplace_back(Xapian::Query::OP_WILDCARD, word);
    } else {
      words.emplace_back(word);
    }
    plain.push_back(word);
  }
  const bool ends_star = !text.empty() && text.back() == '*';
  const auto phrase_of = [](const std::vector<std::string>& terms, size_t slop, double boost) {
    const Xapian::Query phrase = terms.size() == 1 ? Xapian::Query(terms[0])
                                                   : Xapian::Query(Xapian::Query::OP_PHRASE, terms.begin(), terms.end(),
                                                                   static_cast<Xapian::termcount>(terms.size() + slop));
    return Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT, phrase, boost);
  };
  Xapian::Query matched(Xapian::Query::OP_AND, words.begin(), words.end());
  std::vector<Xapian::Query> optional;
  std::vector<std::string> first = plain;
  if (ends_star && first.size() >= 2) first.pop_back();
  if (!first.empty() && !(first.size() == 1 && ends_star)) {
    const Xapian::Query phrase = phrase_of(first, 5, 2.0);
    if (exact) {
      matched = Xapian::Query(Xapian::Query::OP_AND, matched, phrase);
    } else {
      optional.push_back(phrase);
    }
  }
  if (ends_star && plain.size() > 1) optional.push_back(phrase_of(plain, 10, 5.0));
  if (!optional.empty()) {
    optional.insert(optional.begin(), matched);
    matched = Xapian::Query(Xapian::Query::OP_AND_MAYBE, optional.begin(), optional.end());
  }
  const Xapian::Query filters(Xapian::Query::OP_AND, Xapian::Query("XTcontent"), Xapian::Query("XSMessage"));
  state_->enquire.set_query(Xapian::Query(Xapian::Query::OP_FILTER, matched, filters));
  const Xapian::MSet mset = state_->enquire.get_mset(0, 50, state_->db.get_doccount());
  Found found;
  found.count = mset.get_matches_estimated();
  for (auto it = mset.begin(); it != mset.end(); ++it) found.docids.push_back(*it);
  return found;
}

}  // namespace lumenark::bench
