#pragma once
// Standard CRC-32 (reflected polynomial 0xEDB88320, as Ethernet, PNG and ZIP use it)
// over data that arrives in pieces. The running value always holds the finished CRC
// of everything fed so far, so feeding a buffer in pieces equals feeding it at once.

#include <cstdint>

struct Crc32 {
    static void Reset(std::uint32_t& value) { value = 0; }
    // Continues the CRC over `length` bytes; the data needs no alignment.
    static void Update(std::uint32_t& value, const void* data, std::uint64_t length);
    // Writes the value most significant byte first (the stream header's order).
    static void StoreBigEndian(std::uint32_t value, std::uint8_t out[4]);
};
