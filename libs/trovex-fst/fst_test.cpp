/*
 * Checks opening encoded dictionaries, decoding their nodes and looking up keys, one dictionary at
 * a time or many together. Most inputs are bytes laid out by hand: a 16-byte header, the nodes
 * from address 16, then the key count and root address in 16 more bytes. A node is read downward
 * from its last byte, which is its address, and a lookup adds up the outputs on its path. The
 * batch tests use get() on each dictionary as the reference.
 */
#include "trovex-fst/fst.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "trovex-fst/fst_builder.h"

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

// An error also comes back as nullopt, but it fails the test first, so expecting nullopt can't
// hide one. Tests that want an error call fst.get() directly.
std::optional<uint64_t> get(const Fst& fst, std::string_view k) {
  Result<std::optional<uint64_t>> out = fst.get(key(k));
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().display());
  return out.ok() ? *out : std::nullopt;
}

TEST(CommonInputs, ArePermutationWithFixedFirstEntries) {
  std::set<uint8_t> seen(COMMON_INPUT_BYTES.begin(), COMMON_INPUT_BYTES.end());
  // 256 distinct bytes means that each byte value occurs.
  EXPECT_EQ(seen.size(), 256u);
  EXPECT_EQ(COMMON_INPUT_BYTES[0], 't');
  // A one-transition node keeps index + 1 in six bits, with 0 meaning an explicit input byte. 'G'
  // at 62 is stored as 63 and just fits; 'W' at 63 would need 64 and does not.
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
  // Sets a supported version, so the refusal comes from the length: 31 bytes is one short of
  // header plus footer.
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

  // Versions 0 and 3 lie just outside the accepted 1 and 2.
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
  // Root address 0 points at no stored node. It stands for a final node without transitions and
  // with output 0, which is why the empty key is found.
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
  // Root 20 holds 0xC5 and leads to the node just before it, 19. That node's 0x41 means final with
  // one transition, 0x10 gives one-byte targets and no outputs, and 'b' has delta 0, which means
  // address 0, the empty final node. So both "a" and "ab" are keys.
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
  // An index past the last transition is an error, not a read of neighbouring bytes.
  EXPECT_FALSE(root->transition(1).ok());
}

// "W" (index 63: an explicit input byte) through a Single root with output 7 into a final Multi
// node with final output 2 and transition 'x' with output 3.
TEST(FstGet, SumsTransitionAndFinalOutputs) {
  // Root 26 reads downward: explicit input 'W', sizes 0x11, delta 1, output 7. The delta counts
  // back from the node's lowest byte, 22, giving target 21. Node 21 has input 'x', delta 0, output
  // 3 and final output 2.
  Fst fst = open_ok(fst_bytes(2, {0x02, 0x03, 0x00, 'x', 0x11, 0x41, 0x07, 0x01, 0x11, 'W', 0x80}, 2, 26));
  // 7 + 2: the final output counts only where the key ends, so "Wx" below gives 7 + 3 without the
  // 2.
  EXPECT_EQ(get(fst, "W"), 9u);
  EXPECT_EQ(get(fst, "Wx"), 10u);
  EXPECT_EQ(get(fst, "x"), std::nullopt);
  Result<Node> node = fst.node(21);
  ASSERT_TRUE(node.ok());
  EXPECT_TRUE(node->is_final());
  EXPECT_EQ(node->final_output(), 2u);
  // The result is the transition's index, not its output.
  EXPECT_EQ(node->find_input('x'), 0u);
  EXPECT_EQ(node->find_input('y'), std::nullopt);
}

// 33 one-byte keys under one root: with version 2 the root has an index table, with version 1
// the same node bytes are read without one.
TEST(FstGet, IndexTableOnlyInVersionTwo) {
  // Each delta of 0 targets address 0, the empty final node, so each input byte is a whole key.
  std::vector<uint8_t> nodes(33, 0x00);                                 // deltas
  // Inputs are stored in reverse, with the first transition at the highest address.
  for (int i = 32; i >= 0; --i) nodes.push_back(static_cast<uint8_t>('A' + 2 * i));  // inputs
  // An entry gives the transition index for that byte; 255 is beyond the 33 transitions and marks
  // the byte as absent.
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
    // Keeps the header alone, dropping the footer so that the nodes and a new footer can follow.
    // The root is the last node byte: 16 + 68 - 1 = 83 without the table, 339 with it.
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
  // In the sizes byte the high half is the target width and the low half the output width, so 0x90
  // and 0x09 each ask for 9 bytes. Delta 0x40 is 64, more than its base address 16. State 0x3F
  // claims 63 transitions, whose inputs and targets would need 126 bytes below address 16.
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
  // A bad width is already refused when the node is decoded, before any transition is followed.
  Result<Node> node = wide.root();
  ASSERT_FALSE(node.ok());
  EXPECT_NE(node.error().display().find("assertion failed: 1 <= nbytes"), std::string::npos);
}

// Forty FSTs (more than one batch of walks) over random keys sharing prefixes, some nodes wide
// enough for an index table: every key, prefix, extension and stranger answers as get() does.
TEST(FstGetInEach, AnswersWhatGetAnswersInEachFst) {
  std::mt19937 rng(11);
  std::vector<Fst> fsts;
  std::vector<std::string> probes{"", "a", "zz"};
  for (int f = 0; f < 40; ++f) {
    std::set<std::string> keys;
    // The first FST has no keys, so the batch includes one that finds nothing.
    const int count = f == 0 ? 0 : 1 + static_cast<int>(rng() % 60);
    for (int k = 0; k < count; ++k) {
      std::string text(1 + rng() % 6, 'a');
      for (char& c : text) c = static_cast<char>('a' + rng() % (k % 3 == 0 ? 40 : 3));
      keys.insert(text);
    }
    FstBuilder builder;
    uint64_t output = 0;
    for (const std::string& text : keys) {
      // The increment is at least 1, so outputs within an FST differ and a mix-up between keys
      // would show.
      ASSERT_TRUE(builder.insert(key(text), output += 1 + rng() % 1000).ok());
      probes.push_back(text);
      probes.push_back(text.substr(0, text.size() / 2));
      probes.push_back(text + "b");
    }
    fsts.push_back(open_ok(std::move(builder).finish().value()));
  }
  // Pointers are taken only after fsts has stopped growing, since push_back may move its elements.
  std::vector<const Fst*> pointers;
  for (const Fst& fst : fsts) pointers.push_back(&fst);
  for (const std::string& probe : probes) {
    // Prefilled with 7 so that a slot left unwritten for a missing key differs from nullopt.
    std::vector<std::optional<uint64_t>> outputs(fsts.size(), 7u);
    size_t failed = 0;
    ASSERT_TRUE(Fst::get_in_each(pointers, key(probe), outputs, failed).ok());
    EXPECT_EQ(failed, fsts.size());
    for (size_t f = 0; f < fsts.size(); ++f) ASSERT_EQ(outputs[f], get(fsts[f], probe)) << probe << " in " << f;
  }
}

// The error is the one that going through the FSTs in order meets first, even where a later FST
// fails at an earlier byte of the key.
TEST(FstGetInEach, AnswersTheFirstFailureInOrder) {
  // Root 21: a Single node on 't' to node 18, whose own transition on 't' reaches below 0.
  const Fst second_byte = open_ok(fst_bytes(2, {0x40, 0x10, 0x81, 0x01, 0x10, 0x81}, 1, 21));
  // Fails before any key byte is read, whereas second_byte fails only on the second 't'. Placed
  // after second_byte, it must still not be the one reported.
  const Fst root_outside = open_ok(fst_bytes(2, {0x00, 0x00, 0x00}, 0, 5000));
  const Fst good = open_ok(fst_bytes(2, {}, 0, 0));
  ASSERT_FALSE(second_byte.get(key("tt")).ok());
  struct Case {
    std::vector<const Fst*> fsts;
    size_t failed;
  };
  for (const Case& c : {Case{{&good, &second_byte, &root_outside}, 1}, Case{{&root_outside, &second_byte}, 0},
                        Case{{&good, &good}, 2}}) {
    std::vector<std::optional<uint64_t>> outputs(c.fsts.size());
    size_t failed = 0;
    const Status status = Fst::get_in_each(c.fsts, key("tt"), outputs, failed);
    EXPECT_EQ(failed, c.failed);
    // An index equal to the number of FSTs means that none failed.
    if (c.failed == c.fsts.size()) {
      EXPECT_TRUE(status.ok());
      continue;
    }
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().display(), c.fsts[c.failed]->get(key("tt")).error().display());
    if (c.failed > 0) EXPECT_EQ(outputs[0], std::nullopt);
  }
}

}  // namespace
}  // namespace trovex::fst
