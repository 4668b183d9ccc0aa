/*
 * Checks how byte views and file slices cut, nest and read the bytes they were built from, and
 * that out-of-range requests abort with fixed texts. The in-memory cases wrap a small vector, cut
 * it one or more times, and compare what a read gives back. The fixture cases write a temporary
 * file, map it, and look in the process's own map list to see whether the mapping still exists.
 */
#include "trovex-common/file_slice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "trovex-common/memory_map.h"

namespace trovex {
namespace {

using Bytes = std::vector<uint8_t>;

FileSlice slice_of(Bytes bytes) { return FileSlice(OwnedBytes::from_vector(std::move(bytes))); }

// The span points into the local `read`, so the bytes are copied out before it goes away at
// return.
Bytes read_bytes(const FileSlice& slice) {
  auto read = slice.read_all();
  EXPECT_TRUE(read.ok());
  const auto span = read->as_span();
  return Bytes(span.begin(), span.end());
}

TEST(OwnedBytes, DebugTextListsAtMostTenBytes) {
  EXPECT_EQ(OwnedBytes::empty().debug(), "OwnedBytes([], len=0)");
  // Eleven bytes are one past the limit: the list stops at 9 while len still tells the full count.
  EXPECT_EQ(OwnedBytes::from_vector({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).debug(),
            "OwnedBytes([0, 1, 2, 3, 4, 5, 6, 7, 8, 9], len=11)");
}

TEST(OwnedBytes, SplitsAndSlicesShareTheBytes) {
  const auto bytes = OwnedBytes::from_vector({1, 2, 3, 4, 5});
  const auto [head, tail] = bytes.split(2);
  EXPECT_EQ(head.debug(), "OwnedBytes([1, 2], len=2)");
  // Comparing addresses, not contents, is what shows that the tail is a view two bytes into the
  // same buffer and not a copy.
  EXPECT_EQ(tail.data(), bytes.data() + 2);
  const auto [rest, last] = bytes.split_last(1);
  EXPECT_EQ(rest.len(), 4u);
  EXPECT_EQ(last.debug(), "OwnedBytes([5], len=1)");
  EXPECT_EQ(bytes.slice(1, 3).debug(), "OwnedBytes([2, 3], len=2)");
  // A cut at the length itself is allowed and leaves an empty second half; only a cut beyond it is
  // fatal.
  EXPECT_EQ(bytes.split(5).second.len(), 0u);
}

TEST(OwnedBytesDeathTest, OutOfRangeCutsAreFatal) {
  const auto bytes = OwnedBytes::from_vector({1, 2, 3});
  EXPECT_DEATH(bytes.split(4), "mid > len");
  EXPECT_DEATH(bytes.split_last(4), "mid > len");
  EXPECT_DEATH(bytes.slice(2, 1), "out of bounds");
  EXPECT_DEATH(bytes.slice(0, 4), "out of bounds");
}

TEST(FileSlice, EmptySliceReadsEmptyBytes) {
  const FileSlice empty = FileSlice::empty();
  EXPECT_TRUE(empty.is_empty());
  EXPECT_EQ(empty.read_all()->debug(), "OwnedBytes([], len=0)");
}

TEST(FileSlice, SubSlicesMapOntoTheSource) {
  const FileSlice slice = slice_of({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(read_bytes(slice.head(6)), (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(slice.tail_from(6).is_empty());
  EXPECT_EQ(read_bytes(slice.last_bytes(2)), (Bytes{5, 6}));
  const auto [head, tail] = slice.split(0);
  EXPECT_TRUE(head.is_empty());
  EXPECT_EQ(tail.len(), 6u);
  const auto [rest, last] = slice.split_last(0);
  EXPECT_EQ(rest.len(), 6u);
  EXPECT_TRUE(last.is_empty());
  // Offsets add up through the nesting: tail_from(1) covers 1..6, slice(1, 4) of that is 2..5, and
  // head(2) narrows it to 2..4, the bytes 3 and 4.
  const FileSlice nested = slice.tail_from(1).slice(1, 4).head(2);
  EXPECT_EQ(nested.start(), 2u);
  EXPECT_EQ(read_bytes(nested), (Bytes{3, 4}));
  EXPECT_EQ(read_bytes(slice.split(3).second.split_last(1).first), (Bytes{4, 5}));
  const auto whole = slice.read_range(0, 6);
  EXPECT_EQ(whole->data(), slice.read_all()->data());
  EXPECT_EQ(whole->len(), 6u);
}

TEST(FileSlice, SliceOfSliceShowsTheSourceAndAbsoluteRange) {
  const auto parent = std::make_shared<const FileSlice>(slice_of({1, 2, 3, 4}));
  // Wrapping the shared parent makes it the source of a new slice, so the debug text nests.
  // Slicing a slice directly, as in the last check, keeps the original source and only narrows the
  // range.
  const FileSlice child = FileSlice(parent).slice(1, 3);
  EXPECT_EQ(child.debug(), "FileSlice(FileSlice(OwnedBytes([1, 2, 3, 4], len=4), 0..4), 1..3)");
  EXPECT_EQ(read_bytes(child), (Bytes{2, 3}));
  EXPECT_EQ(slice_of({1, 2, 3, 4}).slice(1, 3).debug(), "FileSlice(OwnedBytes([1, 2, 3, 4], len=4), 1..3)");
}

TEST(FileSlice, AsyncReadCompletesWithTheSameBytes) {
  const FileSlice slice = slice_of({1, 2, 3, 4, 5}).tail_from(1);
  // The range counts from the slice's own start: 1..3 here is 2..4 of the source.
  auto future = slice.read_range_async(1, 3);
  auto result = future->poll();
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->ok());
  EXPECT_EQ((*result)->debug(), "OwnedBytes([3, 4], len=2)");
}

TEST(FileSliceDeathTest, OutOfRangeRequestsStopWithTheirTexts) {
  const FileSlice slice = slice_of({1, 2, 3, 4});
  EXPECT_DEATH(slice.tail_from(5), "assertion failed: start <= orig_range.end");
  EXPECT_DEATH(slice.head(5), "assertion failed: end <= orig_range.end");
  EXPECT_DEATH(slice.slice(3, 2), "assertion failed: end >= start");
  EXPECT_DEATH(slice.last_bytes(5), "assertion failed: start <= orig_range.end");
  EXPECT_DEATH(slice.split_last(5), "assertion failed: end <= orig_range.end");
  // The expected text is a regular expression, so its parentheses have to be escaped.
  EXPECT_DEATH((void)slice.read_range(0, 5), "end of requested range exceeds the fileslice length \\(5 > 4\\)");
  // The limit is the two bytes of the head, although the source behind it holds four.
  EXPECT_DEATH(slice.head(2).read_range_async(0, 3)->poll(), "`to` exceeds the fileslice length");
  EXPECT_DEATH(
      {
        auto future = slice.read_range_async(0, 1);
        future->poll();
        future->poll();
      },
      "polled after completion");
}

class MemoryMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time from sharing one file.
    path_ = std::filesystem::temp_directory_path() / ("trovex-map-" + std::to_string(getpid()) + ".bin");
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a test maps it.
    std::ofstream(path_, std::ios::binary) << std::string("\x01\x02\x03\x04\x05", 5);
  }
  void TearDown() override { std::filesystem::remove(path_); }

  bool mapped() const {
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    return text.find(path_.string()) != std::string::npos;
  }

  std::filesystem::path path_;
};

TEST_F(MemoryMapTest, SlicesReadTheFileAndTheLastOneReleasesTheMapping) {
  {
    auto bytes = MemoryMap::open_bytes(path_);
    ASSERT_TRUE(bytes.ok());
    FileSlice slice(*bytes);
    const FileSlice tail = slice.last_bytes(2);
    // Both other holders let go here, leaving `tail` alone to keep the mapping alive until the
    // inner scope ends.
    bytes = OwnedBytes::empty();
    slice = FileSlice::empty();
    EXPECT_TRUE(mapped());
    EXPECT_EQ(read_bytes(tail), (Bytes{4, 5}));
  }
  EXPECT_FALSE(mapped());
}

TEST_F(MemoryMapTest, MissingAndEmptyFiles) {
  auto missing = MemoryMap::open_bytes(path_.string() + ".missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().io_error()->kind(), IoErrorKind::NotFound);
  // Opening with trunc cuts the file to zero bytes. mmap refuses a zero length, so this case must
  // give empty bytes and not an error.
  std::ofstream(path_, std::ios::trunc);
  auto empty = MemoryMap::open_bytes(path_);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->len(), 0u);
}

}  // namespace
}  // namespace trovex
