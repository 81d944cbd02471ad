#pragma once
// A family of hashes that fold a block of bytes into k bits (k = 1 to 32).
// A member cuts the block into k-bit chunks, rotates chunk j left by (j mod k)
// inside k bits and XORs the chunks together. Reach a member through
// FoldHashTable[k]; slot 0 is empty.

#include <array>
#include <cstdint>

using FoldHashFunc = std::uint32_t (*)(const void* data, std::int32_t byteCount);

// The general members read only the whole 32-bit words of the block (1 to 3
// trailing bytes take no part); the 16- and 32-bit members use every byte.
std::uint32_t FoldHash16(const void* data, std::int32_t byteCount);
std::uint32_t FoldHash32(const void* data, std::int32_t byteCount);

extern const std::array<FoldHashFunc, 33> FoldHashTable;
