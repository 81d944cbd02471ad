// Composites nested deeper than a few dozen pairs: a tree of any depth answers by its
// operators (only a pair leading back to itself is a caller's fault).
#include "kqPhys/KqCSG.h"

#include "CDTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace cd_test;

TEST(CSGDeepNesting, AChainOfFortyUnionsHoldsThePointsOfEverySphere) {
    // pairs[i] = sphere i united with pairs[i + 1]; the last pair unites two spheres.
    // Sphere i has centre (10 i, 0, 0) and radius 2, so the chain holds the points
    // within 2 of any centre and nothing between them.
    constexpr int kCount = 40;
    std::vector<ZdCSGPair> pairs(kCount);
    for (int i = 0; i < kCount; ++i) {
        ZdCSGPair& p = pairs[std::size_t(i)];
        p.a.Set(Sphf(10.0f * float(i), 0, 0, 2));
        if (i + 1 < kCount) {
            p.index = ZdCSGPair::Index(kCSGUnion, kCSGSphere, kCSGPairRef);
            p.b.Set(static_cast<const ZdCSGPair*>(&pairs[std::size_t(i + 1)]));
        } else {
            p.index = ZdCSGPair::Index(kCSGUnion, kCSGSphere, kCSGSphere);
            p.b.Set(Sphf(10.0f * float(kCount), 0, 0, 2));
        }
    }
    for (int i = 0; i <= kCount; ++i) {
        const float centre[3] = {10.0f * float(i), 0, 0};
        const float rim[3] = {10.0f * float(i), 2, 0};
        const float between[3] = {10.0f * float(i) + 5, 0, 0};
        EXPECT_TRUE(pairs[0].Contains(centre)) << i;
        EXPECT_TRUE(pairs[0].Contains(rim)) << i;
        EXPECT_FALSE(pairs[0].Contains(between)) << i;
        // The prepared form answers as the pair.
        const ZdCSGPrepared prepared(pairs[0]);
        EXPECT_TRUE(prepared.Contains(centre)) << i;
        EXPECT_FALSE(prepared.Contains(between)) << i;
    }
}

TEST(CSGDeepNesting, ABalancedTreeOfTwoThousandSpheresHoldsThePointsOfItsLastSphere) {
    // 1024 pairs unite two spheres each (sphere k: centre (10 k, 0, 0), radius 2), and
    // each level above unites two pairs of the level below: 2047 pairs, 11 deep, a tree.
    constexpr int kLeafPairs = 1024;
    std::vector<ZdCSGPair> pairs;
    pairs.reserve(2 * kLeafPairs);
    for (int i = 0; i < kLeafPairs; ++i) {
        ZdCSGPair p;
        p.index = ZdCSGPair::Index(kCSGUnion, kCSGSphere, kCSGSphere);
        p.a.Set(Sphf(10.0f * float(2 * i), 0, 0, 2));
        p.b.Set(Sphf(10.0f * float(2 * i + 1), 0, 0, 2));
        pairs.push_back(p);
    }
    std::size_t first = 0, count = kLeafPairs;
    while (count > 1) {
        for (std::size_t i = 0; i < count; i += 2) {
            ZdCSGPair p;
            p.index = ZdCSGPair::Index(kCSGUnion, kCSGPairRef, kCSGPairRef);
            p.a.Set(static_cast<const ZdCSGPair*>(&pairs[first + i]));
            p.b.Set(static_cast<const ZdCSGPair*>(&pairs[first + i + 1]));
            pairs.push_back(p);
        }
        first += count;
        count /= 2;
    }
    ASSERT_EQ(pairs.size(), std::size_t(2 * kLeafPairs - 1));
    const ZdCSGPair& top = pairs.back();
    const float last = 10.0f * float(2 * kLeafPairs - 1);
    const float inLast[3] = {last, 0, 0}, inFirst[3] = {0, 1, 0}, beyond[3] = {last + 5, 0, 0};
    EXPECT_TRUE(top.Contains(inLast));
    EXPECT_TRUE(top.Contains(inFirst));
    EXPECT_FALSE(top.Contains(beyond));
    const ZdCSGPrepared prepared(top);
    EXPECT_TRUE(prepared.Contains(inLast));
    EXPECT_FALSE(prepared.Contains(beyond));
}

}  // namespace
