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

XapianAnchor::Found XapianAnchor::search(const std::string& text, bool exact) {
  std::vector<Xapian::Query> words;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    if (word.back() == '*') {
      while (!word.empty() && word.back() == '*') word.pop_back();
      words.emplace_back(Xapian::Query::OP_WILDCARD, word);
    } else {
      words.emplace_back(word);
    }
  }
  const Xapian::Query matched =
      exact ? Xapian::Query(Xapian::Query::OP_PHRASE, words.begin(), words.end(), words.size() + 5)
            : Xapian::Query(Xapian::Query::OP_AND, words.begin(), words.end());
  const Xapian::Query filters(Xapian::Query::OP_AND, Xapian::Query("XTcontent"), Xapian::Query("XSMessage"));
  state_->enquire.set_query(Xapian::Query(Xapian::Query::OP_FILTER, matched, filters));
  const Xapian::MSet mset = state_->enquire.get_mset(0, 50, state_->db.get_doccount());
  Found found;
  found.count = mset.get_matches_estimated();
  for (auto it = mset.begin(); it != mset.end(); ++it) found.docids.push_back(*it);
  return found;
}

}  // namespace lumenark::bench
