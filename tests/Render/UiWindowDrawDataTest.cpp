// The window geometry record: what is made, what is refused, and that a refused
// caller's lists are released either way.

#include "Render/FrameRecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace yq::render {
namespace {

// n vertices of 44 bytes; vertex i carries i in its first word so a moved list can
// be told from a rebuilt one.
std::vector<std::uint8_t> Vertices(std::size_t n) {
    std::vector<std::uint8_t> v(n * kUiVertexBytes, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t w = std::uint32_t(i);
        std::memcpy(v.data() + i * kUiVertexBytes, &w, 4);
    }
    return v;
}

TEST(UiWindowDrawData, TheRuleOnSmallLists) {
    struct Case {
        const char* name;
        UiWindowDrawKey key;
        std::size_t vertexBytes;
        std::vector<std::uint32_t> indices;
        bool made;
    };
    const std::size_t four = 4 * kUiVertexBytes;
    const Case cases[] = {
        {"one quad", {7, 1}, four, {0, 1, 2, 0, 2, 3}, true},
        {"one triangle, the smallest", {1, 1}, 3 * kUiVertexBytes, {0, 1, 2}, true},
        {"one vertex drawn three times", {1, 1}, kUiVertexBytes, {0, 0, 0}, true},
        {"largest key numbers", {~0ull, ~0ull}, four, {0, 1, 2}, true},
        {"window id zero", {0, 1}, four, {0, 1, 2}, false},
        {"draw serial zero", {1, 0}, four, {0, 1, 2}, false},
        {"both key numbers zero", {0, 0}, four, {0, 1, 2}, false},
        {"no vertices", {1, 1}, 0, {0, 1, 2}, false},
        {"no vertices and no indices", {1, 1}, 0, {}, false},
        {"no indices", {1, 1}, four, {}, false},
        {"one index short of a triangle", {1, 1}, four, {0, 1, 2, 0, 2}, false},
        {"one index past a triangle", {1, 1}, four, {0, 1, 2, 0}, false},
        {"last index is the last vertex", {1, 1}, four, {3, 2, 1}, true},
        {"an index equal to the vertex count", {1, 1}, four, {0, 1, 4}, false},
        {"an index far past the vertices", {1, 1}, four, {0xffffffffu, 1, 2}, false},
        {"a partial vertex at the end", {1, 1}, four + 1, {0, 1, 2}, false},
        {"a vertex one byte short", {1, 1}, four - 1, {0, 1, 2}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> vertices = Vertices(4);
        vertices.resize(c.vertexBytes);
        const std::vector<std::uint8_t> wantVertices = vertices;
        std::vector<std::uint32_t> indices = c.indices;
        const auto record = MakeUiWindowDrawData(c.key, std::move(vertices), std::move(indices));
        // Taken whether or not a record was made.
        EXPECT_TRUE(vertices.empty());
        EXPECT_TRUE(indices.empty());
        ASSERT_EQ(record != nullptr, c.made);
        if (!record)
            continue;
        EXPECT_EQ(record->key[0], c.key.windowId);
        EXPECT_EQ(record->key[1], c.key.drawSerial);
        EXPECT_EQ(record->vertices, wantVertices);
        EXPECT_EQ(record->indices, c.indices);
    }
}

TEST(UiWindowDrawData, TheListsAreMovedNotCopied) {
    std::vector<std::uint8_t> vertices = Vertices(3);
    std::vector<std::uint32_t> indices{0, 1, 2};
    const std::uint8_t* vertexBytes = vertices.data();
    const std::uint32_t* indexWords = indices.data();
    const auto record = MakeUiWindowDrawData({3, 9}, std::move(vertices), std::move(indices));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->vertices.data(), vertexBytes);
    EXPECT_EQ(record->indices.data(), indexWords);
}

TEST(UiWindowDrawData, RefusedListsAreReleasedNotLeftWithTheCaller) {
    // An index past the vertices: the caller must not keep drawing its old lists.
    std::vector<std::uint8_t> vertices = Vertices(4);
    std::vector<std::uint32_t> indices{0, 1, 9};
    EXPECT_FALSE(MakeUiWindowDrawData({1, 1}, std::move(vertices), std::move(indices)));
    EXPECT_EQ(vertices.capacity(), 0u);
    EXPECT_EQ(indices.capacity(), 0u);
}

// The count limits (2^32 vertices, 2^31 indices) would need gigabytes of lists;
// the count part of the rule is the same function the record maker calls, so it is
// driven here with the counts alone.
TEST(UiWindowDrawData, CountLimitsJustInsideAndJustOutside) {
    constexpr std::uint64_t k32 = 1ull << 32;
    constexpr std::uint64_t k31 = 1ull << 31;
    // 2^31 itself is not a multiple of 3 (2^31 mod 3 is 2): the largest whole-triangle
    // count inside is 2^31 - 2, the smallest outside 2^31 + 1.
    static_assert((k31 - 2) % 3 == 0 && (k31 + 1) % 3 == 0);
    struct Case {
        const char* name;
        UiWindowDrawKey key;
        std::uint64_t vertices, indices;
        bool ok;
    };
    const Case cases[] = {
        {"vertices 2^32 - 1", {1, 1}, k32 - 1, 3, true},
        {"vertices 2^32", {1, 1}, k32, 3, false},
        {"vertices 2^32 + 1", {1, 1}, k32 + 1, 3, false},
        {"vertices at the 64-bit end", {1, 1}, ~0ull, 3, false},
        {"one vertex", {1, 1}, 1, 3, true},
        {"no vertex", {1, 1}, 0, 3, false},
        {"indices 2^31 - 2", {1, 1}, 4, k31 - 2, true},
        {"indices 2^31 + 1", {1, 1}, 4, k31 + 1, false},
        {"indices 2^31 + 4", {1, 1}, 4, k31 + 4, false},
        {"indices 2^32 - 1 (whole triangles)", {1, 1}, 4, k32 - 1, false},
        {"three indices", {1, 1}, 4, 3, true},
        {"no index", {1, 1}, 4, 0, false},
        {"four indices", {1, 1}, 4, 4, false},
        {"both limits just inside", {5, 6}, k32 - 1, k31 - 2, true},
        {"limits inside, window id zero", {0, 6}, k32 - 1, k31 - 2, false},
        {"limits inside, serial zero", {5, 0}, k32 - 1, k31 - 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UiWindowDrawCountsAcceptable(c.key, c.vertices, c.indices), c.ok);
    }
}

} // namespace
} // namespace yq::render
