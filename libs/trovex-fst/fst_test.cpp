#include "trovex-fst/fst.h"

#include <gtest/gtest.h>

#include <set>

#include "trovex-fst/fst_format.h"
#include "trovex-fst/testing/fst_bytes.h"

namespace trovex::fst {
namespace {

using testing::fst_bytes;
using testing::key;

Fst open_ok(std::vector<uint8_t> bytes) {
  FstResult<Fst> fst = Fst::open(std::move(bytes));
  EXPECT_TRUE(fst.ok()) << (fst.ok() ? "" : fst.error().display());
  return std::move(fst).value();
}

std::optional<uint64_t> get(const Fst& fst, std::string_view k) {
  Result<std::optional<uint64_t>> out = fst.get(key(k));
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().display());
  return out.ok() ? *out : std::nullopt;
}

TEST(CommonInputs, ArePermutationWithFixedFirstEntries) {
  std::set<uint8_t> seen(COMMON_INPUT_BYTES.begin(), COMMON_INPUT_BYTES.end());
  EXPECT_EQ(seen.size(), 256u);
  EXPECT_EQ(COMMON_INPUT_BYTES[0], 't');
  EXPECT_EQ(COMMON_INPUT_BYTES[62], 'G');
  EXPECT_EQ(COMMON_INPUT_BYTES[63], 'W');
  EXPECT_EQ(COMMON_INPUT_BYTES[83], '@');
  EXPECT_EQ(COMMON_INPUT_BYTES[84], 0x00);
  EXPECT_EQ(COMMON_INPUT_BYTES[116], ' ');
  EXPECT_EQ(COMMON_INPUT_BYTES[126], '}');
  EXPECT_EQ(COMMON_INPUT_BYTES[127], 0x7F);
  EXPECT_EQ(COMMON_INPUT_BYTES[255], 0xFF);
  for (unsigned b = 0; b < 256; ++b) EXPECT_EQ(COMMON_INPUT_BYTES[COMMON_INPUT_INDEX[b]], b);
}

TEST(FstOpen, RefusesShortRootlessAndForeignVersions) {
  std::vector<uint8_t> short_input(31, 0);
  short_input[0] = 2;
  FstResult<Fst> r = Fst::open(short_input);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), FstErrorKind::Format);
  EXPECT_EQ(r.error().display(),
            "Error opening FST: An unknown error occurred. This usually means you're trying\n"
            "to read data that isn't actually an encoded FST.");

  r = Fst::open(fst_bytes(2, {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0));  // 40 bytes, root 0
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), FstErrorKind::Format);

  for (uint64_t version : {0u, 3u}) {
    r = Fst::open(fst_bytes(version, {}, 1, 0));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), FstErrorKind::Version);
    const std::string& text = r.error().display();
    EXPECT_EQ(text.substr(0, text.find('\n')), "Error opening FST: expected API version 2, got API version " +
                                                   std::to_string(version) + ".");
    EXPECT_NE(text.find('\n'), std::string::npos);
  }
}

TEST(FstOpen, ThirtyTwoBytesHoldOnlyTheEmptyKey) {
  Fst fst = open_ok(fst_bytes(2, {}, 1, 0));
  EXPECT_EQ(fst.len(), 1u);
  EXPECT_EQ(fst.version(), 2u);
  EXPECT_EQ(fst.fst_type(), 0u);
  EXPECT_EQ(get(fst, ""), 0u);
  EXPECT_EQ(get(fst, "a"), std::nullopt);
}

TEST(FstOpen, NoKeysFindsNothing) {
  Fst fst = open_ok(fst_bytes(2, {0x00, 0x00, 0x00}, 0, 18));
  for (std::string_view k : {"", "a", "t"}) EXPECT_EQ(get(fst, k), std::nullopt) << k;
  Result<Node> root = fst.root();
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->kind(), NodeKind::Multi);
  EXPECT_EQ(root->ntrans(), 0u);
  EXPECT_FALSE(root->is_final());
}

// Keys "a" and "ab": a final Multi node with one transition, under a SingleNext root on the
// common input 'a' (k = 5, no input byte).
TEST(FstGet, FinalNodeWithTransitionsAndPrefixes) {
  Fst fst = open_ok(fst_bytes(2, {0x00, 'b', 0x10, 0x41, 0xC5}, 2, 20));
  EXPECT_EQ(get(fst, "a"), 0u);
  EXPECT_EQ(get(fst, "ab"), 0u);
  EXPECT_EQ(get(fst, ""), std::nullopt);
  EXPECT_EQ(get(fst, "abc"), std::nullopt);
  EXPECT_EQ(get(fst, "b"), std::nullopt);
  Result<Node> root = fst.root();
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->kind(), NodeKind::SingleNext);
  Result<Transition> t = root->transition(0);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->input, 'a');
  EXPECT_EQ(t->target, 19u);
  EXPECT_FALSE(root->transition(1).ok());
}

// "W" (index 63: an explicit input byte) through a Single root with output 7 into a final Multi
// node with final output 2 and transition 'x' with output 3.
TEST(FstGet, SumsTransitionAndFinalOutputs) {
  Fst fst = open_ok(fst_bytes(2, {0x02, 0x03, 0x00, 'x', 0x11, 0x41, 0x07, 0x01, 0x11, 'W', 0x80}, 2, 26));
  EXPECT_EQ(get(fst, "W"), 9u);
  EXPECT_EQ(get(fst, "Wx"), 10u);
  EXPECT_EQ(get(fst, "x"), std::nullopt);
  Result<Node> node = fst.node(21);
  ASSERT_TRUE(node.ok());
  EXPECT_TRUE(node->is_final());
  EXPECT_EQ(node->final_output(), 2u);
  EXPECT_EQ(node->find_input('x'), 0u);
  EXPECT_EQ(node->find_input('y'), std::nullopt);
}

// 33 one-byte keys under one root: with version 2 the root has an index table, with version 1
// the same node bytes are read without one.
TEST(FstGet, IndexTableOnlyInVersionTwo) {
  std::vector<uint8_t> nodes(33, 0x00);                                 // deltas
  for (int i = 32; i >= 0; --i) nodes.push_back(static_cast<uint8_t>('A' + 2 * i));  // inputs
  std::vector<uint8_t> table(256, 255);
  for (int i = 0; i < 33; ++i) table['A' + 2 * i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> with_table = nodes;
  with_table.insert(with_table.end(), table.begin(), table.end());
  for (auto* body : {&nodes, &with_table}) {
    body->push_back(0x10);
    body->push_back(33);
  }
  auto assemble = [](uint64_t version, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out = fst_bytes(version, {}, 33, 0);
    out.resize(16);
    out.insert(out.end(), body.begin(), body.end());
    testing::put_u64(out, 33);
    testing::put_u64(out, 16 + body.size() - 1);
    return out;
  };
  for (const auto& [version, body] : {std::pair{2, with_table}, std::pair{1, nodes}}) {
    Fst fst = open_ok(assemble(version, body));
    EXPECT_EQ(get(fst, "A"), 0u);
    EXPECT_EQ(get(fst, std::string(1, static_cast<char>('A' + 64))), 0u);
    EXPECT_EQ(get(fst, "B"), std::nullopt);
  }
}

TEST(FstGet, DamagedNodesAnswerErrors) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string_view key;
    const char* text;  // a prefix of the error's display text
  };
  const Case cases[] = {
      {"root past the end", fst_bytes(2, {0x00, 0x00, 0x00}, 0, 5000), "", "Data corruption"},
      {"target delta larger than its base", fst_bytes(2, {0x40, 0x10, 0x81}, 1, 18), "t", "Data corruption"},
      {"target width 9", fst_bytes(2, {0x00, 0x90, 0x81}, 1, 18), "t", "Data corruption"},
      {"output width 9 in a Multi node", fst_bytes(2, {0x00, 0x09, 0x41}, 1, 18), "", "Data corruption"},
      {"Multi fields below address 0", fst_bytes(2, {0x10, 0x3F}, 1, 17), "", "Data corruption"},
  };
  for (const Case& c : cases) {
    Fst fst = open_ok(c.bytes);
    Result<std::optional<uint64_t>> out = fst.get(key(c.key));
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_EQ(out.error().kind(), EngineErrorKind::DataCorruption) << c.name;
  }
  Fst wide = open_ok(fst_bytes(2, {0x00, 0x90, 0x81}, 1, 18));
  Result<Node> node = wide.root();
  ASSERT_FALSE(node.ok());
  EXPECT_NE(node.error().display().find("assertion failed: 1 <= nbytes"), std::string::npos);
}

}  // namespace
}  // namespace trovex::fst
