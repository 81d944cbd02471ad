// Pixel-format descriptors, bits per pixel and names.

#include "Core/CoreEnums.h"
#include "Core/YQType.h"
#include "Core/Image/PixelFormat.h"
#include "Core/Image/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>

using namespace yq;

// For plain formats the bytes column is size times count, as in 4 * 4 = 16 for RGBA32f. For block
// formats the size already covers the whole block and the count is not multiplied in: DXT1 has
// size 8 and count 3 but still 8 bytes.
TEST(PixelFormat, DescriptorTableRows) {
    struct Row {
        PixelFormat f;
        const char* name;
        int size, count, bw, bh, bytes, bits;
    };
    const Row rows[] = {
        {PixelFormat::RGB888, "PixelFormat::RGB888", 1, 3, 1, 1, 3, 24},
        {PixelFormat::LA88, "PixelFormat::LA88", 2, 1, 1, 1, 2, 16},
        {PixelFormat::RGB10A2, "PixelFormat::RGB10A2", 4, 1, 1, 1, 4, 32},
        {PixelFormat::Depth32Stencil8X24, "PixelFormat::Depth32Stencil8X24", 4, 2, 1, 1, 8, 64},
        {PixelFormat::RGBA32f, "PixelFormat::RGBA32f", 4, 4, 1, 1, 16, 128},
        {PixelFormat::DXT1, "PixelFormat::DXT1", 8, 3, 4, 4, 8, 4},
        {PixelFormat::DXT3, "PixelFormat::DXT3", 16, 4, 4, 4, 16, 8},
        {PixelFormat::ETC2_RGBA_PUNCHTHROUGH_ALPHA, "PixelFormat::ETC2_RGBA_PUNCHTHROUGH_ALPHA", 8, 4, 4, 4, 8, 4},
        {PixelFormat::PVRTC2_RGB, "PixelFormat::PVRTC2_RGB", 8, 3, 8, 4, 8, 2},
        {PixelFormat::PVRTC2_RGBA, "PixelFormat::PVRTC2_RGBA", 8, 4, 8, 4, 8, 2},
        {PixelFormat::UInt32, "PixelFormat::UInt32", 4, 1, 1, 1, 4, 32},
    };
    for (const Row& r : rows) {
        const PixelFormatDescriptor& d = pixelformat::GetPixelFormatDescriptor(r.f);
        EXPECT_STREQ(d.name, r.name);
        EXPECT_EQ(d.format, int32_t(r.f));
        EXPECT_EQ(d.elementSize, r.size) << r.name;
        EXPECT_EQ(d.elementCount, r.count) << r.name;
        EXPECT_EQ(d.blockWidth, r.bw) << r.name;
        EXPECT_EQ(d.blockHeight, r.bh) << r.name;
        EXPECT_EQ(d.blockDepth, 1) << r.name;
        EXPECT_EQ(d.GetBytesPerElement(), uint32_t(r.bytes)) << r.name;
        EXPECT_EQ(GetPixelFormatBitsPerPixel(r.f), uint32_t(r.bits)) << r.name;
    }
}

TEST(PixelFormat, EveryEntryDescribesItsOwnValueAndBitsFollowTheSizes) {
    // Starts at 1 because Unknown has no size to derive bits from; its zero is checked in the
    // out-of-range test.
    for (uint32_t v = 1; v < kPixelFormatCount; ++v) {
        const PixelFormatDescriptor& d = pixelformat::GetPixelFormatDescriptor(PixelFormat(v));
        EXPECT_EQ(d.format, int32_t(v));
        EXPECT_EQ(std::strncmp(d.name, "PixelFormat::", 13), 0);
        // A block's bits are shared by its pixels: PVRTC2 has 8 * 8 = 64 bits over 8 x 4 pixels,
        // which is 2 bits per pixel.
        const uint32_t bits = d.IsBlockCompressed() ? d.elementSize * 8u / (d.blockWidth * d.blockHeight)
                                                    : d.elementSize * d.elementCount * 8u;
        EXPECT_EQ(GetPixelFormatBitsPerPixel(PixelFormat(v)), bits) << d.name;
        // Block-compressed formats fill one unbroken range of values, so inserting a format before
        // or inside it moves these bounds.
        EXPECT_EQ(d.IsBlockCompressed(), v >= 26 && v <= 40);
    }
}

TEST(PixelFormat, OutOfRangeLookupsLogAndAnswerUnknown) {
    // Must exist before the lookups, since their messages are searched for in it afterwards.
    imagetest::LogLines log;
    // The first value past the end and the largest one. The second is logged as -1 because the
    // message prints the value as signed.
    for (uint32_t v : {47u, 0xFFFFFFFFu}) {
        const PixelFormatDescriptor& d = pixelformat::GetPixelFormatDescriptor(PixelFormat(v));
        EXPECT_STREQ(d.name, "PixelFormat::Unknown");
        EXPECT_EQ(d.format, 0);
        // The fallback descriptor has zero sizes, so code that divides by its block width must
        // check for it first.
        EXPECT_EQ(d.elementSize + d.elementCount + d.blockWidth + d.blockHeight + d.blockDepth, 0);
    }
    EXPECT_TRUE(log.Has("Texture format (47) is out of allowed range [0, 46]"));
    EXPECT_TRUE(log.Has("Texture format (-1) is out of allowed range [0, 46]"));
    EXPECT_EQ(GetPixelFormatBitsPerPixel(PixelFormat::Unknown), 0u);
    EXPECT_EQ(GetPixelFormatBitsPerPixel(PixelFormat(47)), 0u);
}

TEST(PixelFormat, NamesComeFromTheEnumRegistry) {
    static std::once_flag once;
    // The name maps are built before the enums are registered. The static flag limits this to one
    // run per process, even if the test is repeated.
    std::call_once(once, [] {
        YQTypeBuildNameMaps();
        RegisterCoreEnums();
    });
    EXPECT_STREQ(PixelFormatName(PixelFormat::Unknown), "Unknown");
    EXPECT_STREQ(PixelFormatName(PixelFormat::DXT1_with_ALPHA), "DXT1_with_ALPHA");
    EXPECT_STREQ(PixelFormatName(PixelFormat::UInt32), "UInt32");
    // A value without a name gives an empty string, not a null pointer.
    EXPECT_STREQ(PixelFormatName(PixelFormat(47)), "");
}

TEST(PixelFormat, ConcurrentLookupsAgree) {
    std::vector<std::thread> threads;
    // Each thread adds to its own slot, so the sums need no lock; they are read only after the
    // joins.
    std::vector<int> sums(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &sums] {
            for (uint32_t v = 0; v < kPixelFormatCount; ++v)
                sums[size_t(t)] += int(pixelformat::GetPixelFormatDescriptor(PixelFormat(v)).GetBytesPerElement());
        });
    for (auto& th : threads)
        th.join();
    // No fixed total is expected, so adding a format does not break this test.
    for (int s : sums)
        EXPECT_EQ(s, sums[0]);
}
