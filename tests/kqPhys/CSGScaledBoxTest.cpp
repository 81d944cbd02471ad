// Rotated composite boxes whose axis matrix carries a strong, uneven scale: the matrix
// is inverted for every test, so any invertible matrix gives the box it describes.
#include "kqPhys/KqCSG.h"

#include "CDTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace cd_test;

TEST(CSGScaledBox, AnInvertibleAxisMatrixWithAStrongUnevenScaleHoldsItsPoints) {
    // Local x and y are 1e-4 long, local z 10 long (determinant 1e-7, not 0): the
    // inverse is diag(1e4, 1e4, 0.1), so with half extents 1 the box holds the whole
    // points with x = y = 0 and |z| <= 10.
    ZdCSGBox box{};
    box.flags = 1;
    box.axes[0] = 1e-4f;  // column 0
    box.axes[4] = 1e-4f;  // column 1
    box.axes[8] = 10.0f;  // column 2
    box.h[0] = box.h[1] = box.h[2] = 1.0f;
    const Sphere<float> far = Sphf(1000, 1000, 1000, 1);
    ZdCSGPair pair;
    pair.index = ZdCSGPair::Index(kCSGUnion, kCSGBox, kCSGSphere);
    pair.a.Set(box);
    pair.b.Set(far);
    struct Case {
        float p[3];
        bool inside;
    };
    const Case cases[] = {
        {{0, 0, 0}, true},  {{0, 0, 5}, true},   {{0, 0, -9}, true},   {{0.7f, -0.4f, 3.9f}, true},
        {{0, 0, 15}, false}, {{0, 0, -12}, false}, {{1, 0, 0}, false}, {{0, -1, 2}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pair.Contains(c.p), c.inside) << c.p[0] << " " << c.p[1] << " " << c.p[2];
        // The box's own test takes whole coordinates.
        const float whole[3] = {float(int(c.p[0])), float(int(c.p[1])), float(int(c.p[2]))};
        EXPECT_EQ(box.Contains(whole), c.inside) << whole[0] << " " << whole[1] << " " << whole[2];
    }
}

}  // namespace
