// Byte layout of a field's `.term` section and of its term info store. Shared by the readers, the
// store writer and the test fixture writer.
//
// Section: FST bytes | store (S bytes) | u64 S | u32 dictionary version | u32 dictionary kind.
// Store:   u64 block-meta length B | u64 num_terms | B bytes of 39-byte block metas | packed data.
#pragma once

#include <cstdint>

namespace trovex {

// Dictionary kinds; only the FST dictionary is read as a term dictionary.
inline constexpr uint32_t kDictionaryKindFst = 1;
inline constexpr uint32_t kDictionaryKindSSTable = 2;
inline constexpr uint64_t kDictionaryKindBytes = 4;

inline constexpr uint32_t kFstDictionaryVersion = 1;
inline constexpr uint64_t kFstDictionaryFooterBytes = 12;  // u64 store length, u32 version

// What a length past the end of the section or the store answers (the slice split's check).
inline constexpr const char* kSplitRefusedText = "assertion failed: end <= orig_range.end";

inline constexpr uint64_t kTermInfoStoreHeaderBytes = 16;
inline constexpr uint64_t kTermInfoBlockTerms = 256;
inline constexpr uint64_t kTermInfoBlockMetaBytes = 39;   // u64 offset, 28-byte TermInfo, 3 widths
inline constexpr unsigned kTermInfoMaxBits = 56;          // an unaligned 8-byte load holds any value
inline constexpr unsigned kTermInfoWideBits = 64;         // what the writer records past 2^56

}  // namespace trovex
