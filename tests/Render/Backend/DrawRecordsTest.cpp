// Records the draw path keys and checks by: pipeline descriptions (equality and
// hash agree, floats canonical), element and constant type tables, shader input
// names, the index-range tracker and the shader error log.

#include "Render/Backend/Common/DrawTypes.h"
#include "Render/Backend/Common/ResourceDescs.h"
#include "Render/Backend/OpenGL/StorageGL.h"
#include "Render/ShaderErrorLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <limits>
#include <unordered_map>
#include <utility>

namespace yq::render {
namespace {

TEST(PipelineDescTest, FloatsCompareAndHashCanonically) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    PipelineDesc a;
    a.rasterizer.lineWidth = nan;
    a.blend.blendConstants[2] = -0.0f;
    PipelineDesc b = a;
    b.rasterizer.lineWidth = 0.0f; // NaN reads as 0
    b.blend.blendConstants[2] = 0.0f;
    EXPECT_TRUE(a == a) << "a description holding a NaN equals itself";
    EXPECT_TRUE(a == b);
    EXPECT_EQ(HashPipelineDesc(a), HashPipelineDesc(b));

    // A cache keyed by descriptions keeps one entry however often a NaN state is
    // looked up.
    std::unordered_map<PipelineDesc, int, PipelineDescHash> cache;
    for (int i = 0; i < 5; ++i)
        cache.try_emplace(a, i);
    EXPECT_EQ(cache.size(), 1u);

    PipelineDesc c = a;
    c.depthStencil.maxDepthBounds = 0.5f;
    EXPECT_FALSE(a == c);
    PipelineDesc d = a;
    d.vertexLayouts.push_back({{{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false}}, 12, 0,
                               false});
    PipelineDesc e = d;
    e.vertexLayouts[0].perInstance = true;
    EXPECT_FALSE(d == e) << "layouts differing only in the per-instance flag";
    EXPECT_NE(HashPipelineDesc(d), HashPipelineDesc(e));
    PipelineDesc named = a;
    named.name = "other";
    EXPECT_TRUE(a == named) << "the debug name is not part of the key";
}

TEST(DrawTypesTest, ElementTypeTable) {
    using F = GfxVertexComponentFormat;
    struct Row {
        F type;
        std::uint32_t components, bytes, locations, step;
    };
    const Row rows[] = {
        {F::UInt8Vec4, 4, 4, 1, 4},     {F::Int16Vec3, 3, 6, 1, 6},       {F::FloatVec3, 3, 12, 1, 12},
        {F::FloatMat4x4, 4, 64, 4, 16}, {F::FloatMat2x3, 3, 24, 2, 12},   {F::DoubleVec2, 2, 16, 1, 16},
        {F::DoubleVec4, 4, 32, 2, 16},  {F::DoubleMat3x4, 4, 96, 3, 32}, {F::Unknown, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        const VertexElementInfo i = GetVertexElementInfo(r.type);
        EXPECT_EQ(i.components, r.components) << int(r.type);
        EXPECT_EQ(i.bytes, r.bytes) << int(r.type);
        EXPECT_EQ(i.locations, r.locations) << int(r.type);
        EXPECT_EQ(i.step, r.step) << int(r.type);
    }
    using T = GfxShaderResourceType;
    EXPECT_EQ(GetShaderDataTypeSize(T::BoolVec3), 3u);
    EXPECT_EQ(GetShaderDataTypeSize(T::FloatMat4x3), 48u);
    EXPECT_EQ(GetShaderDataTypeSize(T::DoubleVec3), 24u);
    EXPECT_EQ(GetShaderDataTypeSize(T::Texture), 32u);
    EXPECT_EQ(GetShaderResourceTypeName(T::BoolVec3), "BoolVec3");
    EXPECT_EQ(GetShaderResourceTypeName(T(999)), "Unknown");
    EXPECT_EQ(FindVertexComponentByShaderInput("v_texCoord2"), GfxVertexComponent::TexCoord2);
    EXPECT_EQ(FindVertexComponentByShaderInput("v_data4"), GfxVertexComponent::Data4);
    EXPECT_EQ(FindVertexComponentByShaderInput("v_texCoord4"), GfxVertexComponent::Unknown);
    EXPECT_EQ(FindVertexComponentByShaderInput("V_position0"), GfxVertexComponent::Unknown);
    EXPECT_EQ(GetShaderTypeName(ShaderType::RayGen), "RayGen");
    EXPECT_EQ(GetShaderTypeName(ShaderType::Count), "MAX_ENUM");
}

// The buffer as the GPU holds it, beside the tracker: the tracker reads its bytes
// back only through the reader, and the reference answers from the bytes directly.
struct TrackedBuffer {
    explicit TrackedBuffer(std::uint64_t size)
        : bytes(std::size_t(size), 0),
          tracker(size, [this](std::uint64_t offset, std::uint64_t n, std::uint8_t* out) {
              ++reads;
              readBytes += n;
              if (offset > bytes.size() || n > bytes.size() - offset)
                  return false;
              std::memcpy(out, bytes.data() + offset, std::size_t(n));
              return true;
          }) {}
    void Write(std::uint64_t offset, const void* data, std::uint64_t size) {
        if (offset <= bytes.size() && size <= bytes.size() - offset) {
            if (data)
                std::memcpy(bytes.data() + offset, data, std::size_t(size));
            else
                std::fill_n(bytes.begin() + std::ptrdiff_t(offset), std::size_t(size), std::uint8_t(0));
        }
        tracker.Write(offset, data, size);
    }
    // A copy within the GPU: the tracker only learns that the bytes changed.
    void Copy(std::uint64_t from, std::uint64_t to, std::uint64_t size) {
        std::memmove(bytes.data() + to, bytes.data() + from, std::size_t(size));
        tracker.Invalidate(to, size);
    }
    // The largest index read straight from the bytes, apart from the tracker's code.
    std::optional<std::uint32_t> Reference(std::uint64_t offset, std::uint32_t count, std::uint32_t size) const {
        if ((size != 1 && size != 2 && size != 4) || offset > bytes.size() ||
            std::uint64_t(count) * size > bytes.size() - offset)
            return std::nullopt;
        std::uint32_t largest = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t v = 0;
            for (std::uint32_t k = 0; k < size; ++k) // little-endian, byte by byte
                v |= std::uint32_t(bytes[std::size_t(offset + std::uint64_t(i) * size + k)]) << (8 * k);
            largest = std::max(largest, v);
        }
        return largest;
    }
    // Whether a draw of the range with `vertices` vertices is taken, as the back end
    // decides it: the bound first, the exact read-back only when the bound fails.
    bool Accepts(std::uint64_t offset, std::uint32_t count, std::uint32_t size, std::uint64_t vertices) {
        const auto bound = tracker.IndexBound(offset, count, size);
        if (!bound)
            return false;
        if (*bound < vertices)
            return true;
        const auto exact = tracker.LargestIndex(offset, count, size);
        return exact && *exact < vertices;
    }
    std::vector<std::uint8_t> bytes;
    int reads = 0;
    std::uint64_t readBytes = 0;
    IndexRangeTracker tracker;
};

// Every draw is decided as a check against a copy of the bytes decided it: the
// bound never under-states the largest index, the exact answer equals it.
void ExpectSameDecisions(TrackedBuffer& b, std::uint64_t offset, std::uint32_t count, std::uint32_t size,
                         const char* what) {
    const auto reference = b.Reference(offset, count, size);
    const auto bound = b.tracker.IndexBound(offset, count, size);
    ASSERT_EQ(bound.has_value(), reference.has_value()) << what;
    if (!reference)
        return;
    EXPECT_GE(*bound, *reference) << what;
    EXPECT_EQ(b.tracker.LargestIndex(offset, count, size), reference) << what;
    for (const std::uint64_t vertices : {std::uint64_t(*reference), std::uint64_t(*reference) + 1, std::uint64_t(1),
                                         std::uint64_t(1) << 33})
        EXPECT_EQ(b.Accepts(offset, count, size, vertices), std::uint64_t(*reference) < vertices)
            << what << " with " << vertices << " vertices";
}

TEST(IndexRangeTrackerTest, BoundsRefuseExactlyTheDrawsTheBytesRefuse) {
    struct Case {
        const char* what;
        std::uint64_t bufferSize;
        std::function<void(TrackedBuffer&)> writes;
        std::uint64_t offset;
        std::uint32_t count, size;
    };
    const auto ramp = [](std::uint64_t n, std::uint32_t size, std::uint32_t scale) {
        std::vector<std::uint8_t> v(std::size_t(n * size));
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint32_t x = std::uint32_t(i) * scale;
            std::memcpy(v.data() + i * size, &x, size); // little-endian low bytes
        }
        return v;
    };
    const std::vector<Case> cases = {
        {"16-bit, one whole block", 512, [&](TrackedBuffer& b) { auto v = ramp(256, 2, 1); b.Write(0, v.data(), v.size()); }, 0, 256, 2},
        {"16-bit, a range inside a block", 2048, [&](TrackedBuffer& b) { auto v = ramp(1024, 2, 3); b.Write(0, v.data(), v.size()); }, 20, 7, 2},
        {"16-bit, a range over three blocks", 2048, [&](TrackedBuffer& b) { auto v = ramp(1024, 2, 5); b.Write(0, v.data(), v.size()); }, 500, 300, 2},
        {"an out-of-range index in the last, partial block", 1030,
         [&](TrackedBuffer& b) { auto v = ramp(515, 2, 1); b.Write(0, v.data(), v.size()); const std::uint16_t big = 60000; b.Write(1028, &big, 2); }, 1000, 15, 2},
        {"the same block, a range stopping before the large index", 1030,
         [&](TrackedBuffer& b) { auto v = ramp(515, 2, 1); b.Write(0, v.data(), v.size()); const std::uint16_t big = 60000; b.Write(1028, &big, 2); }, 1000, 14, 2},
        {"a buffer ending in half an index", 1031,
         [&](TrackedBuffer& b) { auto v = ramp(515, 2, 2); b.Write(0, v.data(), v.size()); const std::uint8_t odd = 0xff; b.Write(1030, &odd, 1); }, 1026, 2, 2},
        {"a range leaving the buffer", 1030, [](TrackedBuffer&) {}, 1026, 3, 2},
        {"an index size of 3", 1030, [](TrackedBuffer&) {}, 0, 1, 3},
        {"an offset near the top of the address range", 64, [](TrackedBuffer&) {}, std::numeric_limits<std::uint64_t>::max() - 1, 2, 4},
        {"8-bit indices over two blocks", 700, [&](TrackedBuffer& b) { auto v = ramp(700, 1, 1); b.Write(0, v.data(), v.size()); }, 200, 100, 1},
        {"32-bit indices, large values", 4096, [&](TrackedBuffer& b) { auto v = ramp(1024, 4, 4000000); b.Write(0, v.data(), v.size()); }, 1020, 300, 4},
        {"the same bytes read as 8, 16 and 32 bits", 4096, [&](TrackedBuffer& b) { auto v = ramp(2048, 2, 37); b.Write(0, v.data(), v.size()); (void)b.tracker.IndexBound(0, 1, 1); (void)b.tracker.IndexBound(0, 1, 4); }, 1000, 512, 1},
        {"an overwrite with smaller indices, whole blocks", 2048,
         [&](TrackedBuffer& b) { auto v = ramp(1024, 2, 9); b.Write(0, v.data(), v.size()); (void)b.tracker.IndexBound(0, 1, 2); auto w = ramp(512, 2, 1); b.Write(0, w.data(), w.size()); }, 0, 600, 2},
        {"an overwrite of part of a block with smaller indices", 2048,
         [&](TrackedBuffer& b) { auto v = ramp(1024, 2, 9); b.Write(0, v.data(), v.size()); (void)b.tracker.IndexBound(0, 1, 2); const std::uint16_t z[3] = {0, 0, 0}; b.Write(700, z, sizeof z); }, 600, 60, 2},
        {"an overwrite of part of a block with a larger index", 2048,
         [&](TrackedBuffer& b) { auto v = ramp(1024, 2, 1); b.Write(0, v.data(), v.size()); (void)b.tracker.IndexBound(0, 1, 2); const std::uint16_t big = 65535; b.Write(702, &big, 2); }, 600, 60, 2},
        {"a write splitting 16-bit indices", 2048,
         [&](TrackedBuffer& b) { auto v = ramp(1024, 2, 1); b.Write(0, v.data(), v.size()); (void)b.tracker.IndexBound(0, 1, 2); const std::uint8_t hi[3] = {7, 200, 9}; b.Write(601, hi, 3); }, 580, 40, 2},
        {"a misaligned range", 2048, [&](TrackedBuffer& b) { auto v = ramp(1024, 2, 1); b.Write(0, v.data(), v.size()); (void)b.tracker.IndexBound(0, 1, 2); }, 301, 40, 2},
        {"zeros written over a block", 2048,
         [&](TrackedBuffer& b) { auto v = ramp(1024, 2, 1); b.Write(0, v.data(), v.size()); (void)b.tracker.IndexBound(0, 1, 2); b.Write(512, nullptr, 512); }, 512, 256, 2},
        {"a copy within the buffer", 2048,
         [&](TrackedBuffer& b) { auto v = ramp(1024, 2, 1); b.Write(0, v.data(), v.size()); (void)b.tracker.IndexBound(0, 1, 2); b.Copy(1800, 100, 200); }, 40, 200, 2},
        {"bytes written before the buffer is first drawn", 2048,
         [&](TrackedBuffer& b) { auto v = ramp(1024, 2, 7); b.Write(0, v.data(), v.size()); const std::uint16_t big = 50000; b.Write(1500, &big, 2); }, 1400, 100, 2},
    };
    for (const Case& c : cases) {
        TrackedBuffer b(c.bufferSize);
        c.writes(b);
        ExpectSameDecisions(b, c.offset, c.count, c.size, c.what);
        // The range's neighbours and the whole buffer as every size.
        for (std::uint32_t size : {1u, 2u, 4u}) {
            ExpectSameDecisions(b, 0, std::uint32_t(c.bufferSize / size), size, c.what);
            if (c.offset < c.bufferSize)
                ExpectSameDecisions(b, c.offset, std::uint32_t((c.bufferSize - c.offset) / size), size, c.what);
        }
    }
}

TEST(IndexRangeTrackerTest, RandomWritesAndCopiesDecideAsTheBytesDo) {
    std::mt19937 random(124);
    for (int round = 0; round < 20; ++round) {
        const std::uint64_t size = 1 + random() % 9000;
        TrackedBuffer b(size);
        for (int step = 0; step < 60; ++step) {
            const std::uint32_t kind = random() % 8;
            const std::uint64_t offset = random() % size;
            const std::uint64_t n = 1 + random() % std::min<std::uint64_t>(size - offset, 1500);
            if (kind < 4) {
                std::vector<std::uint8_t> data(static_cast<std::size_t>(n));
                // Mostly small indices, some large: draws land on both sides of the bound.
                for (auto& x : data)
                    x = std::uint8_t(random() % 4 == 0 ? random() : random() % 3);
                b.Write(offset, data.data(), n);
            } else if (kind == 4) {
                b.Write(offset, nullptr, n);
            } else if (kind == 5 && size >= 2) {
                const std::uint64_t len = 1 + random() % (size / 2);
                const std::uint64_t from = random() % (size - len + 1), to = random() % (size - len + 1);
                if (from + len <= to || to + len <= from)
                    b.Copy(from, to, len);
            } else {
                const std::uint32_t isize = 1u << (random() % 3);
                const std::uint64_t first = random() % size;
                const std::uint32_t count = std::uint32_t(random() % (size / isize + 2));
                ExpectSameDecisions(b, random() % 3 == 0 ? first : first / isize * isize, count, isize, "random");
            }
        }
    }
}

using VectorKernels = IndexRangeTracker::VectorKernels;

// The vector kernels narrowed for a scope (the paths of processors with AVX2 and no
// AVX-512, or with neither), and the widest the processor has after it.
struct KernelsInUse {
    explicit KernelsInUse(VectorKernels widest) { IndexRangeTracker::UseVectorKernels(widest); }
    ~KernelsInUse() { IndexRangeTracker::UseVectorKernels(VectorKernels::Widest); }
};

const char* KernelName(VectorKernels k) {
    return k == VectorKernels::Widest ? "widest vectors" : k == VectorKernels::Avx2 ? "AVX2" : "portable";
}

TEST(IndexRangeTrackerTest, EachBlocksBoundIsItsLargestIndexOnEveryPath) {
    // Every block's bound, as the first draw reads it back, as a write through the
    // driver keeps it and as a write through a mapping keeps it, equals the largest
    // index of the block's bytes, with the vector kernels and without them. The
    // buffers hold runs of blocks longer and shorter than the kernels' groups, a
    // partial last block, and each block's largest index at a random lane (first
    // and last included), so that a fold that drops or mixes lanes or blocks shows.
    std::mt19937 random(1241);
    for (const VectorKernels kernels : {VectorKernels::Widest, VectorKernels::Avx2, VectorKernels::Portable}) {
        const KernelsInUse use(kernels);
        for (const std::uint32_t isize : {1u, 2u, 4u})
            for (const std::uint64_t blocks : {1u, 7u, 8u, 9u, 21u}) {
                const std::uint64_t span = 256u * isize;
                const std::uint64_t size = blocks * span + (blocks % 2 ? 3 * isize + 1 : 0);
                std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
                auto fill = [&] {
                    for (auto& x : bytes)
                        x = std::uint8_t(random() % 4);
                    for (std::uint64_t b = 0; b * span < size; ++b) {
                        const std::uint64_t lanes = std::min(span, size - b * span) / isize;
                        if (lanes == 0 || random() % 5 == 0)
                            continue; // some blocks keep only small indices
                        const std::uint64_t lane = random() % 3 == 0 ? (random() % 2 ? 0 : lanes - 1) : random() % lanes;
                        for (std::uint32_t k = 0; k < isize; ++k)
                            bytes[std::size_t(b * span + lane * isize + k)] = std::uint8_t(random() | (k + 1 == isize ? 0x80 : 0));
                    }
                };
                auto expectExact = [&](TrackedBuffer& t, const char* how) {
                    for (std::uint64_t b = 0; b * span < size; ++b) {
                        const std::uint32_t count = std::uint32_t(std::min(span, size - b * span) / isize);
                        if (count == 0)
                            continue;
                        EXPECT_EQ(t.tracker.IndexBound(b * span, count, isize), t.Reference(b * span, count, isize))
                            << how << ", " << KernelName(kernels) << ": size " << isize << ", block " << b
                            << " of " << blocks;
                    }
                };
                TrackedBuffer read(size), plain(size), through(size);
                fill();
                read.Write(0, bytes.data(), size);
                expectExact(read, "read back at the first draw");
                (void)plain.tracker.IndexBound(0, 1, isize);
                (void)through.tracker.IndexBound(0, 1, isize);
                fill();
                plain.Write(0, bytes.data(), size);
                through.tracker.WriteThrough(0, bytes.data(), size, through.bytes.data());
                ASSERT_EQ(through.bytes, bytes);
                expectExact(plain, "written through the driver");
                expectExact(through, "written through a mapping");
            }
    }
}

TEST(IndexRangeTrackerTest, EveryKernelFindsTheLargestIndexAtEveryLaneOfABlock) {
    // The block passes of each kernel width (the read-back's and a driver write's
    // read-only pass, a mapped write's copying pass) against the largest index of
    // each block read here byte by byte. Each block's largest index sits at every
    // lane in turn, the blocks of a run each at a different lane, so that a fold
    // that drops a lane or mixes blocks shows; the other indices lie below it and
    // often have larger low bytes, and the largest is often past the sign bit. Runs
    // of odd block counts around the eight-block groups, sources and mappings at
    // every offset from a 32-byte line, and buffers of all-zero and all-one bits.
    std::mt19937 random(1242);
    for (const VectorKernels kernels : {VectorKernels::Widest, VectorKernels::Avx2, VectorKernels::Portable}) {
        const KernelsInUse use(kernels);
        for (const std::uint32_t isize : {1u, 2u, 4u}) {
            const std::uint64_t span = 256u * isize;
            const std::uint64_t top = (std::uint64_t(1) << (8 * isize)) - 1;
            for (const std::uint64_t blocks : {1u, 3u, 9u, 17u}) {
                const std::uint64_t size = blocks * span;
                // Patterns 0-255 plant the largest index at that lane (block b at lane
                // pattern + 37b); 256 is all zeros, 257 all ones.
                for (std::uint32_t pattern = 0; pattern < 258; ++pattern) {
                    const std::size_t sourceShift = pattern % 33, mappingShift = (pattern * 7 + 5) % 33;
                    std::vector<std::uint8_t> source(std::size_t(size) + 64);
                    std::uint8_t* const bytes = source.data() + sourceShift;
                    std::vector<std::uint32_t> expected(blocks);
                    const auto put = [&](std::uint64_t at, std::uint64_t v) {
                        for (std::uint32_t k = 0; k < isize; ++k)
                            bytes[std::size_t(at + k)] = std::uint8_t(v >> (8 * k));
                    };
                    for (std::uint64_t b = 0; b < blocks; ++b) {
                        if (pattern >= 256) {
                            std::fill_n(bytes + b * span, std::size_t(span), std::uint8_t(pattern == 256 ? 0 : 0xff));
                            expected[b] = pattern == 256 ? 0u : std::uint32_t(top);
                            continue;
                        }
                        const std::uint64_t largest = 1 + random() % top; // `random()` covers 32 bits
                        for (std::uint64_t lane = 0; lane < 256; ++lane)
                            put(b * span + lane * isize, random() % largest);
                        put(b * span + (pattern + 37 * b) % 256 * isize, largest);
                        expected[b] = std::uint32_t(largest);
                    }
                    // The reference: each block's indices read byte by byte.
                    for (std::uint64_t b = 0; b < blocks; ++b) {
                        std::uint32_t largest = 0;
                        for (std::uint64_t lane = 0; lane < 256; ++lane) {
                            std::uint32_t v = 0;
                            for (std::uint32_t k = 0; k < isize; ++k)
                                v |= std::uint32_t(bytes[std::size_t(b * span + lane * isize + k)]) << (8 * k);
                            largest = std::max(largest, v);
                        }
                        ASSERT_EQ(largest, expected[b]) << "the test's own planting";
                    }
                    TrackedBuffer read(size), plain(size), through(size);
                    read.Write(0, bytes, size); // learnt at the first draw, from the read-back
                    (void)plain.tracker.IndexBound(0, 1, isize);
                    (void)through.tracker.IndexBound(0, 1, isize);
                    plain.Write(0, bytes, size);
                    std::vector<std::uint8_t> mapping(std::size_t(size) + 64, 0x5a);
                    through.tracker.WriteThrough(0, bytes, size, mapping.data() + mappingShift);
                    for (std::size_t i = 0; i < mapping.size(); ++i) {
                        const bool inside = i >= mappingShift && i < mappingShift + size;
                        ASSERT_EQ(mapping[i], inside ? bytes[i - mappingShift] : 0x5a)
                            << KernelName(kernels) << ": size " << isize << ", " << blocks << " blocks, pattern "
                            << pattern << ", byte " << i << " of the mapping";
                    }
                    const std::pair<TrackedBuffer*, const char*> paths[] = {{&read, "read back"},
                                                                            {&plain, "written through the driver"},
                                                                            {&through, "written through a mapping"}};
                    for (std::uint64_t b = 0; b < blocks; ++b)
                        for (const auto& [t, how] : paths)
                            ASSERT_EQ(t->tracker.IndexBound(b * span, 256, isize), expected[b])
                                << how << ", " << KernelName(kernels) << ": size " << isize << ", " << blocks
                                << " blocks, pattern " << pattern << ", block " << b;
                }
            }
        }
    }
}

TEST(IndexRangeTrackerTest, WritesThroughAMappingCopyTheBytesAndKeepTheSameBounds) {
    // The same writes into two buffers: one written as `glBufferSubData` would (the
    // bytes copied apart, then the tracker told), one through a mapping the tracker
    // fills itself. The bytes must arrive unchanged and every bound must be the same,
    // with each width of vector kernels and on the portable path.
    std::mt19937 random(1240);
    for (int round = 0; round < 24; ++round) {
        const VectorKernels widths[] = {VectorKernels::Widest, VectorKernels::Avx2, VectorKernels::Portable};
        const KernelsInUse use(widths[round % 3]);
        const std::uint64_t size = 1 + random() % 12000;
        TrackedBuffer plain(size), through(size);
        // Drawn first with one, two or all index sizes, so that writes keep bounds.
        for (std::uint32_t isize : {1u, 2u, 4u})
            if (isize == (1u << (round % 3)) || round % 4 == 3) {
                (void)plain.tracker.IndexBound(0, 1, isize);
                (void)through.tracker.IndexBound(0, 1, isize);
            }
        for (int step = 0; step < 40; ++step) {
            // Offsets on and off the blocks' spans; lengths of whole blocks and not.
            const std::uint64_t span = 256u << (random() % 3);
            std::uint64_t offset = random() % size;
            if (random() % 2 == 0)
                offset = offset / span * span;
            const std::uint64_t room = size - offset;
            std::uint64_t n = 1 + random() % std::min<std::uint64_t>(room, 5000);
            if (random() % 2 == 0 && n >= span)
                n = n / span * span;
            std::vector<std::uint8_t> data(static_cast<std::size_t>(n));
            for (auto& x : data)
                x = std::uint8_t(random() % 5 == 0 ? random() : random() % 4);
            plain.Write(offset, data.data(), n);
            through.tracker.WriteThrough(offset, data.data(), n, through.bytes.data() + offset);
            ASSERT_EQ(through.bytes, plain.bytes) << "round " << round << " step " << step;
            for (int draw = 0; draw < 3; ++draw) {
                const std::uint32_t isize = 1u << (random() % 3);
                const std::uint64_t first = random() % size / isize * isize;
                const std::uint32_t count = std::uint32_t(random() % ((size - first) / isize + 1));
                EXPECT_EQ(through.tracker.IndexBound(first, count, isize), plain.tracker.IndexBound(first, count, isize))
                    << "round " << round << " step " << step;
                // Both answer the same draws, so that their read-backs stay alike.
                ExpectSameDecisions(plain, first, count, isize, "written apart");
                ExpectSameDecisions(through, first, count, isize, "written through");
            }
        }
        // A write leaving the buffer copies nothing.
        const std::vector<std::uint8_t> before = through.bytes;
        std::vector<std::uint8_t> extra(16, 0xee);
        through.tracker.WriteThrough(size, extra.data(), extra.size(), through.bytes.data());
        EXPECT_EQ(through.bytes, before);
    }
}

TEST(IndexRangeTrackerTest, DrawsThatFitTheirBoundsReadNothingBack) {
    // A dynamic index buffer rewritten every frame and drawn with 16-bit indices:
    // after the first draw learns the size, writes keep the bounds and valid frames
    // read nothing back.
    TrackedBuffer b(64 * 1024);
    std::vector<std::uint16_t> indices(32 * 1024);
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = std::uint16_t(i % 3000);
    b.Write(0, indices.data(), 64 * 1024);
    EXPECT_TRUE(b.Accepts(0, 32 * 1024, 2, 3000));
    EXPECT_EQ(b.reads, 1) << "the first draw with 16-bit indices reads the buffer once";
    b.reads = 0;
    b.readBytes = 0;
    for (int frame = 0; frame < 5; ++frame) {
        b.Write(0, indices.data(), 64 * 1024);
        EXPECT_TRUE(b.Accepts(0, 32 * 1024, 2, 3000));
        EXPECT_TRUE(b.Accepts(512, 256, 2, 3000));
    }
    EXPECT_EQ(b.reads, 0);
    // A draw whose bound fails reads back only the blocks of its range (a bounded
    // read), and is refused when the exact range fails too.
    EXPECT_FALSE(b.Accepts(1024, 256, 2, 100));
    EXPECT_EQ(b.readBytes, 512u);
    // A read that fails refuses the draw whose bound did not fit.
    TrackedBuffer failing(1024);
    failing.tracker = IndexRangeTracker(1024, [](std::uint64_t, std::uint64_t, std::uint8_t*) { return false; });
    EXPECT_FALSE(failing.tracker.IndexBound(0, 4, 2).has_value()) << "the first draw cannot learn the bounds";
}

TEST(ShaderErrorLogTest, RepeatsCountUpAndTheListIsCapped) {
    ShaderErrorLog& log = ShaderErrorLog::Get();
    log.Clear();
    for (int i = 0; i < 3; ++i)
        RecordShaderError("fx", "Fragment", "0:1: error");
    RecordShaderError("fx", "Vertex", "0:1: error");
    auto entries = log.GetEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].count, 3u);
    EXPECT_EQ(entries[1].stage, "Vertex");
    for (int i = 0; i < 40; ++i)
        RecordShaderError("fx", "Link", std::to_string(i));
    entries = log.GetEntries();
    EXPECT_EQ(entries.size(), ShaderErrorLog::kCapacity);
    EXPECT_EQ(entries.back().message, "29");
    log.Clear();
    EXPECT_TRUE(log.GetEntries().empty());
}

} // namespace
} // namespace yq::render
