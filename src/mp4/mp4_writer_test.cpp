/*
 * Writes small recordings to temporary files, reads them back and compares box sizes, fields and
 * offsets with values worked out by hand. The fixture gives each test its own directory; make()
 * opens a writer there, finish() closes the file, and contents() loads it. Offsets are sums of the
 * fixed box sizes, so a change to the layout in the writer must be carried into these sums. Some
 * checks look at the writer's queues and counters directly instead of at the file.
 */
#include "mp4/mp4_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace lumenark::mp4 {
namespace {

namespace fs = std::filesystem;

const Bytes kSps = {0x67, 0x42, 0xC0, 0x1F, 0xAA, 0xBB};  // 6 bytes
const Bytes kPps = {0x68, 0xCE, 0x3C};                    // 3 bytes

// The 2-byte config is part of the expected sizes: it makes `esds` 39 bytes and `mp4a` 75.
Mp4AudioConfig recorder_audio() { return {{0x11, 0x90}, 48000, 128000, 2}; }

std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::string type_at(const Bytes& b, std::size_t at) { return std::string(b.begin() + at + 4, b.begin() + at + 8); }

// A box tree as "type:size" lines, indented by depth, for the containers the writer makes.
void walk(const Bytes& b, std::size_t begin, std::size_t end, int depth, std::string& out) {
  static const std::set<std::string> containers = {"moov", "trak", "mdia", "minf", "dinf", "stbl", "mvex", "moof", "traf"};
  std::size_t at = begin;
  while (at + 8 <= end) {
    const std::uint32_t size = be32(b, at);
    const std::string type = type_at(b, at);
    out += std::string(depth * 2, ' ') + type + ":" + std::to_string(size) + "\n";
    // A size below 8 cannot cover the header, and a size of 0 would leave `at` in place and loop
    // forever.
    if (size < 8) return;
    if (containers.count(type)) walk(b, at + 8, at + size, depth + 1, out);
    // Children start after the 8-byte header, 4 bytes of version and flags and a 4-byte entry
    // count.
    if (type == "stsd") walk(b, at + 16, at + size, depth + 1, out);
    if (type == "dref") walk(b, at + 16, at + size, depth + 1, out);
    // Sample entries have fixed fields before their child boxes: 78 bytes after the header for
    // video, 28 for sound.
    if (type == "avc1") walk(b, at + 86, at + size, depth + 1, out);
    if (type == "mp4a") walk(b, at + 36, at + size, depth + 1, out);
    at += size;
  }
}

class Mp4WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // files.
    dir_ = fs::temp_directory_path() / ("mp4_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "out.mp4").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<Mp4Writer> make() {
    auto file = BufferedFile::create_new(path_, 1 << 20);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so needs a void
    // function.
    EXPECT_TRUE(file.ok());
    auto writer = mp4_writer_create(std::move(*file), 1280, 720, kSps, kPps, recorder_audio());
    EXPECT_TRUE(writer.ok()) << writer.message();
    return std::move(*writer);
  }
  // The file writer that mp4_finish answers is destroyed on return, which closes the file before
  // the test reads it.
  void finish(std::unique_ptr<Mp4Writer> writer) {
    auto out = mp4_finish(std::move(writer));
    ASSERT_TRUE(out.ok()) << out.message();
  }
  Bytes contents() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(Mp4WriterTest, HeaderBoxesHaveTheirFixedSizes) {
  // The temporary writer dies at the end of this statement and closes the file; the header was
  // already flushed at creation.
  std::uint64_t written = make()->bytes_written;
  const Bytes b = contents();
  const std::size_t s = kSps.size(), p = kPps.size();
  // 36 bytes of `ftyp` and 1050 of `moov`, plus the two parameter sets, which are copied in once
  // each: 1095 here.
  EXPECT_EQ(written, 1086 + s + p);
  ASSERT_EQ(b.size(), 1086 + s + p);
  const Bytes ftyp = {0, 0, 0, 36, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm',
                      'i', 's', 'o', '2', 'i', 's', 'o', '6', 'a', 'v', 'c', '1', 'm', 'p', '4', '1'};
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 36), ftyp);
  std::string tree;
  walk(b, 0, b.size(), 0, tree);
  // 8 for the header, 92 for `tkhd` and 348 for `mdia`, which grows with the parameter sets as do
  // all boxes around `avcC`.
  const std::string video_trak = std::to_string(448 + s + p);
  EXPECT_EQ(tree,
            "ftyp:36\n"
            "moov:" + std::to_string(1050 + s + p) + "\n"
            "  mvhd:108\n"
            "  trak:" + video_trak + "\n"
            "    tkhd:92\n"
            "    mdia:" + std::to_string(348 + s + p) + "\n"
            "      mdhd:32\n"
            "      hdlr:47\n"
            "      minf:" + std::to_string(261 + s + p) + "\n"
            "        vmhd:20\n"
            "        dinf:36\n"
            "          dref:28\n"
            "            url :12\n"
            "        stbl:" + std::to_string(197 + s + p) + "\n"
            "          stsd:" + std::to_string(121 + s + p) + "\n"
            "            avc1:" + std::to_string(105 + s + p) + "\n"
            "              avcC:" + std::to_string(19 + s + p) + "\n"
            "          stts:16\n"
            "          stsc:16\n"
            "          stsz:20\n"
            "          stco:16\n"
            "  trak:414\n"
            "    tkhd:92\n"
            "    mdia:314\n"
            "      mdhd:32\n"
            "      hdlr:47\n"
            "      minf:227\n"
            "        smhd:16\n"
            "        dinf:36\n"
            "          dref:28\n"
            "            url :12\n"
            "        stbl:167\n"
            "          stsd:91\n"
            "            mp4a:75\n"
            "              esds:39\n"
            "          stts:16\n"
            "          stsc:16\n"
            "          stsz:20\n"
            "          stco:16\n"
            "  mvex:72\n"
            "    trex:32\n"
            "    trex:32\n");
  // A few fields by offset: the movie time scale, the video track's 16.16 size, avcC's profile bytes.
  EXPECT_EQ(be32(b, 64), 1000u);
  // The duration is still 0, as the writer was dropped without mp4_finish.
  EXPECT_EQ(be32(b, 68), 0u);
  // Skips `ftyp`, the `moov` header, `mvhd` and the `trak` header, which gives 160. Width and
  // height are the last 8 of the 92 bytes.
  const std::size_t tkhd = 36 + 8 + 108 + 8;
  EXPECT_EQ(be32(b, tkhd + 84), 1280u << 16);
  EXPECT_EQ(be32(b, tkhd + 88), 720u << 16);
  // Past `tkhd` come the `mdia` header (8) and `mdhd` (32); the name starts 32 bytes into `hdlr`
  // and runs to its end at 47. That is 14 characters and the closing zero.
  const std::string name(b.begin() + tkhd + 92 + 8 + 32 + 32, b.begin() + tkhd + 92 + 8 + 32 + 47);
  EXPECT_EQ(name, std::string("Lumenark video") + '\0');
}

TEST_F(Mp4WriterTest, ShortSpsWritesNothing) {
  auto file = BufferedFile::create_new(path_, 1024);
  ASSERT_TRUE(file.ok());
  auto writer = mp4_writer_create(std::move(*file), 1280, 720, Bytes{0x67, 1, 2}, kPps, recorder_audio());
  ASSERT_FALSE(writer.ok());
  EXPECT_EQ(writer.message(), kSpsTooShort);
  // The file exists, as create_new made it, but the length check came before the first write.
  EXPECT_EQ(fs::file_size(path_), 0u);
}

TEST_F(Mp4WriterTest, TicksStrictlyIncreaseAndNothingPrecedesTheFirstKeyFrame) {
  auto writer = make();
  ASSERT_TRUE(mp4_push_sample(*writer, {1}, false, 0).ok());
  ASSERT_TRUE(mp4_push_sample(*writer, {2}, false, 10).ok());
  EXPECT_TRUE(writer->video_pending.empty());
  // 33 ms is tick 2970. The repeated 33 and the earlier 20 would not advance, so they become 2971
  // and 2972.
  for (auto [key, t] : {std::pair{true, 0}, {false, 33}, {false, 33}, {false, 20}})
    ASSERT_TRUE(mp4_push_sample(*writer, {3}, key, t).ok());
  ASSERT_EQ(writer->video_pending.size(), 4u);
  EXPECT_TRUE(writer->video_pending[0].key);
  std::vector<std::uint64_t> ticks;
  for (const auto& s : writer->video_pending) ticks.push_back(s.tick);
  EXPECT_EQ(ticks, (std::vector<std::uint64_t>{0, 2970, 2971, 2972}));
  // With no following tick, the last sample repeats the gap before it, 2972 - 2971 = 1.
  EXPECT_EQ(mp4_sample_durations(writer->video_pending, std::nullopt, writer->has_last, writer->last_duration),
            (std::vector<std::uint32_t>{2970, 1, 1, 1}));
}

TEST_F(Mp4WriterTest, FragmentsAreCutAtKeyFramesAfterOneSecondOrAnywhereAfterFour) {
  auto writer = make();
  const std::uint64_t header = writer->bytes_written;
  Bytes frame(10, 0xAB);
  // Key frame every 60 samples at 30 a second: each fragment is one key-frame interval.
  for (int n = 0; n < 180; ++n) {
    ASSERT_TRUE(mp4_push_sample(*writer, frame, n % 60 == 0, n * 1000 / 30).ok());
    // Sound on every second sample gives the fragments a second `traf`, while the video one stays
    // first.
    if (n % 2 == 0) mp4_push_audio_frame(*writer, Bytes{1, 2, 3});
  }
  // The key frames at 2 and 4 seconds each cut one fragment; the 60 samples from 4 seconds on are
  // still queued.
  EXPECT_EQ(writer->sequence, 2u);
  EXPECT_EQ(writer->video_pending.size(), 60u);
  EXPECT_TRUE(writer->video_pending.front().key);
  // Without key frames a fragment is still cut after 4 seconds.
  for (int n = 180; n < 330; ++n) ASSERT_TRUE(mp4_push_sample(*writer, frame, false, n * 1000 / 30).ok());
  EXPECT_EQ(writer->sequence, 3u);
  // The open fragment began at sample 120, tick 360000. The sample that lies 360000 ticks later,
  // number 240, forces the cut and heads the new queue at tick 720000. The 90 samples from there
  // on span less than 4 seconds, so no further cut follows.
  EXPECT_EQ(writer->video_pending.front().tick, 120u * 1000 / 30 * 90 + 360000);
  finish(std::move(writer));

  const Bytes b = contents();
  // Walks the fragments pair by pair from the end of the header; finishing adds the fourth.
  std::size_t at = header;
  std::uint32_t sequence = 0;
  while (at < b.size()) {
    ASSERT_EQ(type_at(b, at), "moof");
    const std::uint32_t moof_size = be32(b, at);
    EXPECT_EQ(be32(b, at + 20), ++sequence);  // mfhd sequence number
    // The 8-byte `moof` header and the 16-byte `mfhd` come first.
    const std::size_t traf = at + 24;
    ASSERT_EQ(type_at(b, traf), "traf");
    // Inside the `traf`: its header (8), `tfhd` (16) and `tfdt` (20, with the 64-bit time).
    const std::size_t trun = traf + 8 + 16 + 20;
    ASSERT_EQ(type_at(b, trun), "trun");
    EXPECT_EQ(be32(b, trun + 8), 0x000701u);
    const std::uint32_t n = be32(b, trun + 12);
    // 64 is the 44 bytes before the `trun` and its own 20 before the entries.
    EXPECT_EQ(be32(b, traf), 64 + 12 * n);
    EXPECT_EQ(be32(b, trun + 16), moof_size + 8);
    if (sequence <= 2) {
      EXPECT_EQ(n, 60u);
      // Entries start at 20; the flags follow a 4-byte duration and a 4-byte size.
      EXPECT_EQ(be32(b, trun + 20 + 8), 0x02000000u);       // first sample: a key frame
      EXPECT_EQ(be32(b, trun + 20 + 12 + 8), 0x01010000u);  // second: depends on others
    }
    const std::size_t mdat = at + moof_size;
    ASSERT_EQ(type_at(b, mdat), "mdat");
    at = mdat + be32(b, mdat);
  }
  // The sizes must add up to the exact file end, so nothing may follow the last `mdat`.
  EXPECT_EQ(at, b.size());
  EXPECT_EQ(sequence, 4u);
}

TEST_F(Mp4WriterTest, FinishWithNothingQueuedWritesNoFragmentAndZeroDuration) {
  auto writer = make();
  const std::uint64_t header = writer->bytes_written;
  finish(std::move(writer));
  const Bytes b = contents();
  // mp4_finish patches the duration in place, so the file does not grow.
  EXPECT_EQ(b.size(), header);
  EXPECT_EQ(be32(b, 68), 0u);
}

TEST_F(Mp4WriterTest, FinishRightAfterACutWritesTheLastSampleWithTheLastDuration) {
  auto writer = make();
  ASSERT_TRUE(mp4_push_sample(*writer, {1}, true, 0).ok());
  ASSERT_TRUE(mp4_push_sample(*writer, {2}, false, 500).ok());
  ASSERT_TRUE(mp4_push_sample(*writer, {3}, true, 1000).ok());  // cuts: the key frame opens fragment 2
  mp4_push_audio_frame(*writer, {9, 9});
  // The byte count is also the file offset where the next fragment will start.
  const std::uint64_t before = writer->bytes_written;
  ASSERT_EQ(writer->sequence, 1u);
  finish(std::move(writer));
  const Bytes b = contents();
  // The same steps as above: `moof` header and `mfhd`, then `traf` header, `tfhd` and `tfdt`.
  const std::size_t trun = before + 24 + 8 + 16 + 20;
  EXPECT_EQ(be32(b, trun + 12), 1u);                  // one video sample
  EXPECT_EQ(be32(b, trun + 20), 45000u);              // lasting last_duration (1000 - 500 ms)
  EXPECT_EQ(type_at(b, before + 24 + 64 + 12), "traf");  // then the sound's traf
  EXPECT_EQ(be32(b, 68), 1500u);                      // (90000 + 45000) ticks
}

TEST_F(Mp4WriterTest, SoundWithoutVideoGivesOnlyTheSoundTrackAndItsLength) {
  auto writer = make();
  const std::uint64_t header = writer->bytes_written;
  // 48000 frames of 1024 samples at 48000 a second last 1024 seconds, or 1024000 ms. They all go
  // out in one fragment at the end.
  for (int n = 0; n < 48000; ++n) mp4_push_audio_frame(*writer, {0x21});
  finish(std::move(writer));
  const Bytes b = contents();
  ASSERT_EQ(type_at(b, header), "moof");
  const std::size_t traf = header + 24;
  // A sound entry has only duration and size, so it takes 8 bytes instead of 12.
  EXPECT_EQ(be32(b, traf), 64u + 8 * 48000);
  EXPECT_EQ(be32(b, traf + 8 + 12), 2u);  // tfhd track id
  EXPECT_EQ(be32(b, 68), 1024000u);
}

TEST_F(Mp4WriterTest, AudioDataOffsetFollowsTheVideoBytes) {
  auto writer = make();
  const std::uint64_t header = writer->bytes_written;
  ASSERT_TRUE(mp4_push_sample(*writer, Bytes(100, 1), true, 0).ok());
  mp4_push_audio_frame(*writer, Bytes(7, 2));
  mp4_push_audio_frame(*writer, Bytes(5, 3));
  finish(std::move(writer));
  const Bytes b = contents();
  const std::uint32_t moof_size = be32(b, header);
  // Header, `mfhd`, a video `traf` with one 12-byte entry and a sound `traf` with two 8-byte
  // entries: 180 bytes.
  EXPECT_EQ(moof_size, 8u + 16 + (64 + 12) + (64 + 16));
  const std::size_t audio_traf = header + 24 + 76;
  const std::size_t trun = audio_traf + 8 + 16 + 20;
  EXPECT_EQ(be32(b, trun + 8), 0x000301u);
  // 180 for the `moof`, 8 for the `mdat` header and 100 video bytes put the sound at 288.
  EXPECT_EQ(be32(b, trun + 16), moof_size + 8 + 100);
  EXPECT_EQ(be32(b, trun + 20), 1024u);
  EXPECT_EQ(be32(b, trun + 24), 7u);
  EXPECT_EQ(be32(b, header + moof_size), 8u + 100 + 12);
  // The byte found there is the fill value of the first sound frame, which shows that the data
  // really lies where the offset points.
  EXPECT_EQ(b[header + moof_size + 8 + 100], 2);
}

}  // namespace
}  // namespace lumenark::mp4
