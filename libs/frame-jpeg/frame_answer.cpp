/*
 * Writes and reads the sequence by shifts, so the byte order of the host does not matter.
 */
#include "frame-jpeg/frame_answer.h"

namespace lumenark::frame_jpeg {

std::vector<std::uint8_t> frame_answer(std::uint64_t sequence, std::uint64_t seen, const std::vector<std::uint8_t>& jpeg) {
  // Inequality, not order: a `seen` ahead of the slot also gets the picture.
  const bool with_picture = sequence != seen;
  std::vector<std::uint8_t> out;
  out.reserve(kFrameAnswerHeaderBytes + (with_picture ? jpeg.size() : 0));
  // Lowest byte first: 258 becomes 2, 1 and six zeros.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(sequence >> (8 * i)));
  if (with_picture) out.insert(out.end(), jpeg.begin(), jpeg.end());
  return out;
}

std::uint64_t frame_answer_sequence(const std::vector<std::uint8_t>& answer) {
  std::uint64_t sequence = 0;
  for (int i = 7; i >= 0; --i) sequence = (sequence << 8) | answer[static_cast<std::size_t>(i)];
  return sequence;
}

}  // namespace lumenark::frame_jpeg
