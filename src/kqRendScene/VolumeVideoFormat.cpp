/*
 * Checks tsegm and geometry headers against their decoded byte sizes and maps format and timing
 * numbers to names. Both checks share one bound: each unit but the last is full, and the last
 * holds at least one byte.
 */
#include "kqRendScene/VolumeVideoFormat.h"

bool TSegmHeader::IsConsistent() const {
    if (count == 0 && decodedSize == 0) return true;
    if (width == 0 || height == 0 || count < 0) return false;
    const std::int64_t b = BytesPerTSegm();
    const std::int64_t d = decodedSize;
    // With 8 x 8 texels of 32 bits, b is 256, so a count of 3 accepts sizes from 513 to 768.
    return (std::int64_t(count) - 1) * b + 1 <= d && d <= std::int64_t(count) * b;
}

bool GeomHeader::IsConsistent(std::int32_t decodedSize) const {
    if (gelmCount == 0 && gchunkCount == 0 && decodedSize == 0) return true;
    if (gchunkCount < 0 || decodedSize < 0 || bytesPerGElm == 0 || gelmsPerGChunk == 0) return false;
    // Rounds up: 10 gelms at 4 per gchunk need (10 + 3) / 4 = 3 gchunks.
    if (gchunkCount != (std::int32_t(gelmCount) + gelmsPerGChunk - 1) / gelmsPerGChunk) return false;
    const int bits = 8 * bytesPerGElm;
    if (bits < a1 + a2 || bits < b1 + b2) return false;
    const std::int64_t c = BytesPerGChunk();
    const std::int64_t d = decodedSize;
    return (std::int64_t(gchunkCount) - 1) * c + 1 <= d && d <= std::int64_t(gchunkCount) * c;
}

const char* GetSampleFormatName(std::uint32_t format, bool shortName) {
    static const char* const kLong[] = {"FORMAT_R8G8B8A8",  "FORMAT_YQ_ENCODED", "FORMAT_S3TC_DXT1",
                                        "FORMAT_S3TC_DXT3", "FORMAT_S3TC_DXT5",  "FORMAT_ETC2_PTALPHA"};
    static const char* const kShort[] = {"R8G8B8A8", "YQ_ENC", "DXT1", "DXT3", "DXT5", "ETC2ptA"};
    // Guards the table lookups; both tables must stay in SampleFormat order.
    if (format > 5) return "invalid";
    return shortName ? kShort[format] : kLong[format];
}

const char* GetTimingModeName(std::uint32_t mode) {
    static const char* const kNames[] = {"TIMING_FRAMES", "TIMING_MS", "TIMING_US", "TIMING_BY_CHANGE"};
    return mode < 4 ? kNames[mode] : "invalid";
}
