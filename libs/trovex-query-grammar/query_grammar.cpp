/*
 * Parses query text by recursive descent. The constructor decodes the bytes into characters and
 * prepares a table of field-name runs; parse then goes down through ast, clause, boost, leaf and
 * atom, and ast hands a sequence of two or more clauses to grammar_group_operators. Positions are
 * character indexes, which slice turns back into bytes. An empty result from a rule lets its
 * caller try something else, while failed_ ends the whole parse, so code that loops or falls back
 * on an empty result has to tell the two apart.
 */
#include "trovex-query-grammar/query_grammar.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "trovex-common/utf8.h"
#include "trovex-query-grammar/decimal_text.h"
#include "trovex-query-grammar/operator_grouping.h"

namespace trovex {

namespace {

// Character classes. F: field-name special; W1/W: cannot begin/continue a bare word; B1/B: cannot
// begin/continue a bound word. Unicode white space is handled apart.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
// Only these four separate clauses. A no-break space ends a word but cannot be skipped, so "a", a
// no-break space and "b" together fail.
bool is_separator_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool in_f(char32_t c) { return FIELD_NAME_SPECIAL_CHARS.find(c) != std::u32string_view::npos; }
bool in_w(char32_t c) {
  return std::u32string_view(U"^`:{}\"'[]()\\ ").find(c) != std::u32string_view::npos || is_unicode_space(c);
}
// The minus is barred only at the start, so "a-b" is one word.
bool in_w1(char32_t c) { return in_w(c) || c == '-'; }
// Looser than the word class: ':' may stand in a bound, so "[10:30 TO 11:45]" reads both ends
// whole.
bool in_b(char32_t c) { return std::u32string_view(U"{}\"[]() ").find(c) != std::u32string_view::npos || is_unicode_space(c); }
bool in_b1(char32_t c) { return in_b(c) || c == '`'; }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// at() returns this past the end, so a test for a given character simply fails there. A loop that
// runs until some class is met must test for kEnd as well, as bound_value does, or it would run on
// past the text.
constexpr char32_t kEnd = 0xFFFFFFFF;  // past the text; in no class

struct Clause {
  std::optional<ClauseKind> kind;
  UserInputAst tree;
};

struct Term {
  QuoteStyle style;
  std::string text;
};

// Each rule takes the position by reference and moves it only when it succeeds. A rule that
// fails leaves nothing behind, so callers never re-read what an alternative already took.
class Grammar {
 public:
  explicit Grammar(std::string_view text) : text_(text) {
    for (size_t i = 0; i < text.size();) {
      const DecodedChar c = decode_utf8_at(text, i);
      chars_.push_back(c.code_point);
      offsets_.push_back(i);
      i += c.length;
    }
    n_ = chars_.size();
    // One entry more than there are characters, so slice can end at n_ without a special case.
    offsets_.push_back(text.size());
    // field_run_end_[k]: where the field-name characters that start at k end (the first
    // unescaped F character). Precomputed so that trying a field name at every clause costs O(1)
    // when there is none, instead of a rescan of a long run of, say, letters and tabs.
    field_run_end_.assign(n_ + 1, n_);
    // Goes backwards because each entry is built from the ones after it.
    for (size_t k = n_; k-- > 0;) {
      const char32_t c = read(k);
      if (c == '\\') {
        // An escaped special character does not end the run. In "a\:b:" the backslash at 1 takes
        // the entry of 3, which is 4, so the run from 0 ends at the second colon. With k + 1 < n_,
        // k + 2 is at most n_, which has an entry.
        field_run_end_[k] = (k + 1 < n_ && in_f(read(k + 1))) ? field_run_end_[k + 2] : field_run_end_[k + 1];
      } else {
        field_run_end_[k] = in_f(c) ? k : field_run_end_[k + 1];
      }
    }
  }

  std::optional<UserInputAst> parse() {
    size_t p = 0;
    skip_space(p);
    const size_t start = p;
    std::optional<UserInputAst> tree = ast(p);
    if (failed_) return std::nullopt;
    if (!tree) {
      // ast needs at least one clause, so blank text arrives here without a tree and is told from
      // bad text by having nothing left after the space.
      if (start == n_) return UserInputAst();
      return std::nullopt;
    }
    skip_space(p);
    // Many errors surface here, since ast keeps what it could read: "a AND" yields a and stops
    // before "AND".
    if (p != n_) return std::nullopt;
    return flatten_top_level_clause(std::move(*tree));
  }

  uint64_t rule_entries() const { return entries_; }
  uint64_t chars_read() const { return chars_read_; }

 private:
  // Every look at a character goes through here, so the tests can bound the characters scanned
  // inside rules as well as the rules entered.
  char32_t read(size_t k) const {
    ++chars_read_;
    return chars_[k];
  }
  char32_t at(size_t p) const { return p < n_ ? read(p) : kEnd; }

  // The source bytes of characters [from, to), so undecodable bytes pass through unchanged.
  std::string_view slice(size_t from, size_t to) const {
    return text_.substr(offsets_[from], offsets_[to] - offsets_[from]);
  }
  void append_char(std::string& out, size_t k) const { out += slice(k, k + 1); }

  bool take(size_t& p, std::u32string_view literal) const {
    for (size_t i = 0; i < literal.size(); ++i) {
      if (at(p + i) != literal[i]) return false;
    }
    p += literal.size();
    return true;
  }

  void skip_space(size_t& p) const {
    while (is_separator_space(at(p))) ++p;
  }
  bool space1(size_t& p) const {
    if (!is_separator_space(at(p))) return false;
    skip_space(p);
    return true;
  }

  // Entered by every rule: counts the work, and stops everything once the parse has failed.
  bool enter() {
    ++entries_;
    return !failed_;
  }

  // Nesting through parentheses, field groups and NOT; too deep fails the whole parse.
  bool descend() {
    // Level 256 passes and level 257 fails. Callers return without ascend after a failure, which
    // leaves depth_ raised; that has no effect, as failed_ is never cleared.
    if (++depth_ > kMaxQueryNesting) failed_ = true;
    return !failed_;
  }
  void ascend() { --depth_; }

  static UserInputAst single(Clause clause) {
    // With no member list around it, a lone clause can show only a negation: "-a" becomes
    // Clause[(MustNot, a)], and the plus of "+a" is dropped.
    if (clause.kind == ClauseKind::MustNot) {
      std::vector<ClauseMember> members;
      members.emplace_back(ClauseKind::MustNot, std::move(clause.tree));
      return UserInputAst::clause(std::move(members));
    }
    return std::move(clause.tree);
  }

  static UserInputAst flatten_top_level_clause(UserInputAst tree) {
    ClauseNode* clause = tree.as_clause();
    if (!clause) return tree;
    for (ClauseMember& member : clause->members) {
      // Only members without a kind are unwrapped: "a NOT b" ends as (none, a), (MustNot, b), but
      // "x AND NOT y" keeps (Must, Clause[(MustNot, y)]).
      if (member.kind) continue;
      ClauseNode* inner = member.tree->as_clause();
      if (!inner || inner->members.size() != 1) continue;
      // inner lies within member's own tree, so its content is moved to a local first; assigning
      // straight from it could destroy the source midway.
      ClauseMember only = std::move(inner->members.front());
      member = std::move(only);
    }
    return tree;
  }

  // grammar_ast: a clause, then optionally white space and operator items. When the items fail
  // the first clause is kept as read.
  std::optional<UserInputAst> ast(size_t& p) {
    if (!enter()) return std::nullopt;
    size_t q = p;
    std::optional<Clause> first = clause(q);
    if (!first) return std::nullopt;
    p = q;
    // p already stands right after the first clause, so if no item follows, the space read here is
    // given back.
    if (!space1(q)) return single(std::move(*first));
    std::vector<SequenceElement> elements;
    while (std::optional<SequenceElement> item = operator_item(q)) elements.push_back(std::move(*item));
    // An empty item also means a failed parse, which must not pass for the end of the sequence.
    if (failed_) return std::nullopt;
    if (elements.empty()) return single(std::move(*first));
    p = q;
    // The first element never has an operator, so grouping reports no errors here and only its
    // tree is taken.
    elements.insert(elements.begin(), SequenceElement{std::nullopt, first->kind, std::move(first->tree)});
    return grammar_group_operators(std::move(elements)).tree;
  }

  std::optional<SequenceElement> operator_item(size_t& p) {
    if (!enter()) return std::nullopt;
    size_t q = p;
    std::optional<BoolOperator> op;
    // The space is part of the operator: "ANDroid" stays a word, and "AND" before a line break is
    // no operator.
    if (take(q, U"AND ")) {
      op = BoolOperator::And;
    } else if (take(q, U"OR ")) {
      op = BoolOperator::Or;
    }
    skip_space(q);
    std::optional<Clause> c = clause(q);
    if (!c) return std::nullopt;
    // Space after an item is optional, unlike after the first clause: "a b(c)" reads three
    // clauses, while "a(b)" stops after a and fails.
    skip_space(q);
    p = q;
    return SequenceElement{op, c->kind, std::move(c->tree)};
  }

  std::optional<Clause> clause(size_t& p) {
    if (!enter()) return std::nullopt;
    size_t q = p;
    std::optional<ClauseKind> kind;
    // The sign goes before any number is tried, so "-5" excludes 5, while in "f:-5" the minus
    // comes after the field name and belongs to the number.
    if (at(q) == '+') {
      kind = ClauseKind::Must;
      ++q;
    } else if (at(q) == '-') {
      kind = ClauseKind::MustNot;
      ++q;
    }
    std::optional<UserInputAst> tree = boost(q);
    if (!tree) return std::nullopt;
    p = q;
    return Clause{kind, std::move(*tree)};
  }

  std::optional<UserInputAst> boost(size_t& p) {
    if (!enter()) return std::nullopt;
    size_t q = p;
    std::optional<UserInputAst> tree = leaf(q);
    if (!tree) return std::nullopt;
    p = q;
    // Without a digit after it the '^' is left unread, and "a^-2" fails for the text that remains.
    if (at(q) != '^' || !is_digit(at(q + 1))) return tree;
    const size_t number_start = ++q;
    while (is_digit(at(q))) ++q;
    if (at(q) == '.' && is_digit(at(q + 1))) {
      ++q;
      while (is_digit(at(q))) ++q;
    }
    const std::optional<double> factor = parse_decimal_f64(slice(number_start, q));
    if (!factor) return tree;  // cannot happen: digits and one dot always read
    p = q;
    // A factor of 1 adds no node: "a^1.0" gives plain a.
    if (std::fabs(*factor - 1.0) > std::numeric_limits<double>::epsilon()) {
      return UserInputAst::boosted(std::move(*tree), *factor);
    }
    return tree;
  }

  std::optional<UserInputAst> leaf(size_t& p) {
    if (!enter()) return std::nullopt;
    if (at(p) == '(') {
      if (!descend()) return std::nullopt;
      size_t q = p + 1;
      std::optional<UserInputAst> inner = parenthesised_rest(q);
      ascend();
      if (inner) {
        p = q;
        return inner;
      }
      return std::nullopt;  // no other alternative begins with "("
    }
    // A star after a field name does not come here: "*" gives AllAtom, while the star of "title:*"
    // is read by exists.
    if (at(p) == '*') {
      ++p;
      return UserInputAst::leaf(AllAtom{});
    }
    size_t q = p;
    if (take(q, U"NOT") && space1(q)) {
      if (!descend()) return std::nullopt;
      // The operand is a leaf, not a boost, so in "NOT a^3" the factor applies to the whole
      // negation.
      std::optional<UserInputAst> negated = leaf(q);
      ascend();
      if (failed_) return std::nullopt;
      if (negated) {
        p = q;
        std::vector<ClauseMember> members;
        members.emplace_back(ClauseKind::MustNot, std::move(*negated));
        return UserInputAst::clause(std::move(members));
      }
    }
    // Starts again from p, also when NOT had no operand, so "NOT:a" can still use it as a field
    // name.
    return atom(p);
  }

  // After "(": optional white space, grammar_ast, optional white space, ")".
  std::optional<UserInputAst> parenthesised_rest(size_t& p) {
    size_t q = p;
    skip_space(q);
    std::optional<UserInputAst> inner = ast(q);
    // "()" ends here, because ast finds no clause.
    if (!inner) return std::nullopt;
    skip_space(q);
    if (at(q) != ')') return std::nullopt;
    p = q + 1;
    return inner;
  }

  std::optional<UserInputAst> atom(size_t& p) {
    if (!enter()) return std::nullopt;
    size_t q = p;
    std::optional<std::string> field = field_name(q);
    const size_t after_field = q;
    if (std::optional<UserInputAtom> body = atom_body(q)) {
      BasicResult<UserInputAtom, std::string> placed = attach_field_to_atom(std::move(*body), std::move(field));
      if (!placed.ok()) {
        failed_ = true;  // an exists form with no field fails the whole parse
        return std::nullopt;
      }
      p = q;
      return UserInputAst::leaf(std::move(placed).value());
    }
    if (failed_ || !field) return std::nullopt;
    // The field group: the name is read; "(" must follow.
    q = after_field;
    skip_space(q);
    if (at(q) != '(') return std::nullopt;
    if (!descend()) return std::nullopt;
    ++q;
    std::optional<UserInputAst> inner = parenthesised_rest(q);
    ascend();
    if (!inner) return std::nullopt;
    p = q;
    // Parts that name a field of their own keep it: "title:(a other:b)" gives title:a and other:b.
    return push_field_into_tree(std::move(*inner), *field);
  }

  // A field name with its colon and the white space around it; the name with escapes removed.
  std::optional<std::string> field_name(size_t& p) {
    if (!enter()) return std::nullopt;
    size_t k = p;
    const char32_t first = at(k);
    if (first == '\\' && in_f(at(k + 1))) {
      k += 2;
    } else if (first != kEnd && !in_f(first) && first != '-') {
      k += 1;
    } else {
      return std::nullopt;
    }
    // The table gives the end of the run in one step, and the name is copied only once a colon is
    // found, so a clause without a field stays cheap.
    const size_t end = field_run_end_[k];
    size_t q = end;
    skip_space(q);
    if (at(q) != ':') return std::nullopt;
    ++q;
    skip_space(q);
    std::string name;
    for (size_t i = p; i < end;) {
      // The backslash goes only before a special character; in "a\.b:x" it stays in the name.
      if (read(i) == '\\' && i + 1 < n_ && in_f(read(i + 1))) {
        append_char(name, i + 1);
        i += 2;
      } else {
        append_char(name, i);
        i += 1;
      }
    }
    p = q;
    return name;
  }

  std::optional<UserInputAtom> atom_body(size_t& p) {
    if (!enter()) return std::nullopt;
    // The order matters: '>' and '*' may begin a word, so with literal first "f:>5" would be the
    // word ">5" and "f:*" the word "*".
    if (auto r = range(p)) return r;
    if (auto s = set(p)) return s;
    if (auto e = exists(p)) return e;
    return literal(p);
  }

  std::optional<UserInputAtom> range(size_t& p) {
    if (!enter()) return std::nullopt;
    size_t q = p;
    skip_space(q);
    struct Comparison {
      std::u32string_view op;
      bool lower;
      bool inclusive;
    };
    // The longer operators come first; if ">" were tried before ">=", ">=10" would give the value
    // "=10".
    static constexpr Comparison kComparisons[] = {
        {U">=", true, true}, {U"<=", false, true}, {U"<", false, false}, {U">", true, false}};
    for (const Comparison& c : kComparisons) {
      size_t r = q;
      if (!take(r, c.op)) continue;
      skip_space(r);
      std::optional<std::string> value = bound_value(r);
      // There is no bracket at p either, so this fails and a lone ">" is left for literal to read
      // as a word.
      if (!value) return bracket_range(p);
      const InputBound bound = c.inclusive ? InputBound::inclusive(std::move(*value)) : InputBound::exclusive(std::move(*value));
      p = r;
      // A star is plain text here, unlike in brackets: ">=*" has the inclusive lower bound "*".
      return RangeAtom{std::nullopt, c.lower ? bound : InputBound::unbounded(), c.lower ? InputBound::unbounded() : bound};
    }
    return bracket_range(p);
  }

  std::optional<UserInputAtom> bracket_range(size_t& p) {
    if (!enter()) return std::nullopt;
    size_t q = p;
    const char32_t open = at(q);
    if (open != '[' && open != '{') return std::nullopt;
    ++q;
    skip_space(q);
    std::optional<std::string> lower = bound_value(q);
    // Space is needed on both sides of TO, as a bound runs up to the next space: "[aTO b]" reads
    // "aTO" as its lower bound and then finds no TO.
    if (!lower || !space1(q) || !take(q, U"TO") || !space1(q)) return std::nullopt;
    std::optional<std::string> upper = bound_value(q);
    if (!upper) return std::nullopt;
    skip_space(q);
    const char32_t close = at(q);
    if (close != ']' && close != '}') return std::nullopt;
    p = q + 1;
    auto bound = [](std::string text, bool exclusive) {
      // A star means no bound whichever bracket stands beside it. The two brackets need not match,
      // so "[a TO b}" is valid.
      if (text == "*") return InputBound::unbounded();
      return exclusive ? InputBound::exclusive(std::move(text)) : InputBound::inclusive(std::move(text));
    };
    return RangeAtom{std::nullopt, bound(std::move(*lower), open == '{'), bound(std::move(*upper), close == '}')};
  }

  // "-", digits, optionally "." and digits; the text as written.
  std::optional<std::string> negative_number(size_t& p) {
    if (!enter()) return std::nullopt;
    size_t q = p;
    if (at(q) != '-' || !is_digit(at(q + 1))) return std::nullopt;
    ++q;
    while (is_digit(at(q))) ++q;
    if (at(q) == '.' && is_digit(at(q + 1))) {
      ++q;
      while (is_digit(at(q))) ++q;
    }
    std::string text(slice(p, q));
    p = q;
    return text;
  }

  std::optional<std::string> bound_value(size_t& p) {
    if (!enter()) return std::nullopt;
    if (auto number = negative_number(p)) return number;
    size_t q = p;
    if (at(q) == kEnd || in_b1(at(q))) return std::nullopt;
    ++q;
    while (at(q) != kEnd && !in_b(at(q))) ++q;
    std::string text(slice(p, q));
    p = q;
    return text;
  }

  std::optional<UserInputAtom> set(size_t& p) {
    if (!enter()) return std::nullopt;
    size_t q = p;
    skip_space(q);
    if (!take(q, U"IN") || !space1(q) || at(q) != '[') return std::nullopt;
    ++q;
    skip_space(q);
    std::vector<std::string> elements;
    if (std::optional<Term> t = term(q)) {
      elements.push_back(std::move(t->text));
      while (true) {
        // q moves past a space only together with the term behind it, so "IN [a b ]" stops at the
        // last space and fails. "IN []" skips this and gives an empty set.
        size_t r = q;
        if (!space1(r)) break;
        std::optional<Term> next = term(r);
        if (!next) break;
        elements.push_back(std::move(next->text));
        q = r;
      }
    }
    if (at(q) != ']') return std::nullopt;
    p = q + 1;
    return SetAtom{std::nullopt, std::move(elements)};
  }

  std::optional<UserInputAtom> exists(size_t& p) {
    if (!enter()) return std::nullopt;
    size_t q = p;
    // Skipping space here lets "+ *" reach this rule with no field, and atom then fails the whole
    // parse.
    skip_space(q);
    if (at(q) != '*') return std::nullopt;
    ++q;
    const char32_t next = at(q);
    if (next != kEnd && !in_w(next)) return std::nullopt;  // in_w covers Unicode white space
    p = q;
    return ExistsAtom{};  // the atom rule gives it its field
  }

  std::optional<UserInputAtom> literal(size_t& p) {
    if (!enter()) return std::nullopt;
    size_t q = p;
    std::optional<Term> t = term(q);
    if (!t) return std::nullopt;
    LiteralAtom atom{std::nullopt, std::move(t->text), t->style, 0, false};
    // A bare word has already taken any '*' or '~' into its own text, as in "foo*", so these marks
    // act only after quoted text and negative numbers.
    if (at(q) == '*') {
      atom.prefix = true;
      ++q;
    } else if (at(q) == '~' && is_digit(at(q + 1))) {
      size_t r = q + 1;
      while (is_digit(at(r))) ++r;
      // A slop beyond 32 bits is left unread: "~4294967295" is accepted after a phrase,
      // "~4294967296" makes the text fail.
      if (std::optional<uint32_t> slop = parse_decimal_u32(slice(q + 1, r))) {
        atom.slop = *slop;
        q = r;
      }
    }
    p = q;
    return atom;
  }

  std::optional<Term> term(size_t& p) {
    if (!enter()) return std::nullopt;
    // No two alternatives compete, since a bare word cannot begin with a minus or a quote.
    if (auto number = negative_number(p)) return Term{QuoteStyle::Unquoted, std::move(*number)};
    if (auto single_quoted = quoted_text(p, '\'')) return Term{QuoteStyle::SingleQuoted, std::move(*single_quoted)};
    if (auto double_quoted = quoted_text(p, '"')) return Term{QuoteStyle::DoubleQuoted, std::move(*double_quoted)};
    if (auto w = word(p)) return Term{QuoteStyle::Unquoted, std::move(*w)};
    return std::nullopt;
  }

  std::optional<std::string> quoted_text(size_t& p, char32_t quote) {
    if (!enter()) return std::nullopt;
    if (at(p) != quote) return std::nullopt;
    size_t q = p + 1;
    std::string text;
    while (q < n_ && read(q) != quote) {
      if (read(q) == '\\' && q + 1 < n_) ++q;  // the backslash goes, whatever follows
      append_char(text, q);
      ++q;
    }
    // An unclosed quote costs one scan to the end of the text: no other rule can begin with a
    // quote, so the sequence stops here.
    if (q >= n_) return std::nullopt;
    p = q + 1;
    return text;
  }

  std::optional<std::string> word(size_t& p) {
    if (!enter()) return std::nullopt;
    size_t q = p;
    std::string text;
    for (bool first = true;; first = false) {
      const char32_t c = at(q);
      // A backslash that ends the text escapes nothing; it falls through, ends the word and stays
      // unread, so "a\" fails.
      if (c == '\\' && q + 1 < n_) {
        const char32_t escaped = read(q + 1);
        // The escape is removed only before a character that could not stand here bare.
        if (!(is_unicode_space(escaped) || in_w1(escaped))) append_char(text, q);
        append_char(text, q + 1);
        q += 2;
        continue;
      }
      if (c == kEnd || is_unicode_space(c) || (first ? in_w1(c) : in_w(c))) break;
      append_char(text, q);
      ++q;
    }
    if (q == p) return std::nullopt;
    const std::string_view raw = slice(p, q);
    // Only the exact bare words are reserved: "and" is an ordinary word, and a quoted 'AND' never
    // comes through here.
    if (raw == "AND" || raw == "OR" || raw == "NOT" || raw == "IN") return std::nullopt;
    p = q;
    return text;
  }

  // A view, so the caller's text must outlive the Grammar; the rules copy what they keep into
  // strings.
  std::string_view text_;
  std::vector<char32_t> chars_;
  std::vector<size_t> offsets_;  // byte offset of each character, then the text's length
  size_t n_ = 0;
  std::vector<size_t> field_run_end_;
  uint64_t entries_ = 0;
  mutable uint64_t chars_read_ = 0;
  int depth_ = 0;
  bool failed_ = false;  // sticky: too deep, or an exists form without a field
};

}  // namespace

std::optional<UserInputAst> parse_user_query(std::string_view text) { return Grammar(text).parse(); }

std::optional<UserInputAst> parse_user_query_counted(std::string_view text, uint64_t* rule_entries,
                                                     uint64_t* chars_read) {
  // The constructor's own reads for the field table are in the count too. Both counts are written
  // even when the parse fails, so the pointers must be valid.
  Grammar grammar(text);
  std::optional<UserInputAst> tree = grammar.parse();
  *rule_entries = grammar.rule_entries();
  *chars_read = grammar.chars_read();
  return tree;
}

}  // namespace trovex
