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

}  // namespace
