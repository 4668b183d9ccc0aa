// The binary answer of every live-picture request: the slot's sequence as 8 little-endian bytes, then
// the newest JPEG only when that sequence differs from the caller's `seen`. Plain functions, any thread;
// producers call them under their slot lock so sequence and picture belong together.
#pragma once

#include <cstdint>
#include <vector>

namespace lumenark::frame_jpeg {

inline constexpr std::size_t kFrameAnswerHeaderBytes = 8;

// The answer for a slot at `sequence` holding `jpeg` (empty before its first picture).
std::vector<std::uint8_t> frame_answer(std::uint64_t sequence, std::uint64_t seen, const std::vector<std::uint8_t>& jpeg);

// The sequence of an answer; REQUIRES: answer.size() >= 8.
std::uint64_t frame_answer_sequence(const std::vector<std::uint8_t>& answer);

}  // namespace lumenark::frame_jpeg
