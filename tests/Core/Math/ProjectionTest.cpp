// Projection: matrix build and inversion, cache invalidation, binary and XNode forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "Core/Projection.h"
#include "Core/XFile.h"
#include "Core/XNode.h"

namespace yq {
namespace {

// Returns the text of the std::runtime_error thrown by XFileRead, or an empty string when the read
// succeeds; an exception of another type escapes and fails the test. The projection is passed by
// reference and keeps whatever a failed read left in it, so callers can check its fields
// afterwards.
std::string ReadError(XFile& f, Projection& p) {
    try {
        p.XFileRead(f);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Builds a record by hand, two 16-bit header fields followed by count floats, so tests can set a
// wrong tag, another version or too few values. Four values give 2 + 2 + 16 = 20 bytes, the size
// XFileWrite produces.
XFile RecordBytes(uint16_t tag, uint16_t version, const float* values, int count) {
    XFile f;
    f.Save(tag);
    f.Save(version);
    for (int i = 0; i < count; ++i) f.Save(values[i]);
    return f;
}

TEST(Projection, MatrixElementsOfAKnownProjection) {
    const Projection p(0.1f, 2000.0f, 60.0f, 1.0f);
    const float* e = p.GetMatrix().Data();
    // The vertical scale is 1 / tan(fovY / 2), with the angle in degrees: 1 / tan(30°) =
    // 1.7320508. Aspect 1 makes the horizontal scale the same.
    EXPECT_NEAR(e[5], 1.7320508f, 1e-5f);
    EXPECT_NEAR(e[0], 1.7320508f, 1e-5f);
    EXPECT_EQ(e[11], -1.0f);
    // Depth terms are -(far + near) / (far - near) here and -2 * far * near / (far - near) in
    // e[14].
    EXPECT_NEAR(e[10], -(2000.1f / 1999.9f), 1e-6f);
    EXPECT_NEAR(e[14], -(2.0f * 2000.0f * 0.1f) / 1999.9f, 1e-6f);
    for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13, 15}) EXPECT_EQ(e[i], 0.0f) << "element " << i;
}

// At 90 degrees the vertical scale is 1 / tan(45°) = 1, and the horizontal one is that divided by
// the aspect: 1 / 2 = 0.5.
TEST(Projection, AspectScalesOnlyTheHorizontal) {
    const Projection wide(1.0f, 100.0f, 90.0f, 2.0f);
    const float* e = wide.GetMatrix().Data();
    EXPECT_NEAR(e[5], 1.0f, 1e-6f);
    EXPECT_NEAR(e[0], 0.5f, 1e-6f);
}

// For planes 2 and 50, e[10] is -52/48 and e[14] is -200/48. At distance 2, z = 2.1667 - 4.1667 =
// -2 and w = 2, giving -1; at distance 50, z = 54.1667 - 4.1667 = 50 and w = 50, giving 1.
TEST(Projection, NearAndFarPlanesMapToDepthMinusOneAndOne) {
    const Projection p(2.0f, 50.0f, 70.0f, 1.5f);
    const Mat4f& m = p.GetMatrix();
    for (auto [dist, depth] : {std::pair{2.0f, -1.0f}, std::pair{50.0f, 1.0f}}) {
        // A point on the axis in front of the camera (looking along -z), as a row vector.
        const TVector4<float> clip = TVector4<float>(0.0f, 0.0f, -dist, 1.0f) * m;
        EXPECT_NEAR(clip.z / clip.w, depth, 1e-5f) << "distance " << dist;
        // Because e[11] is -1, w comes out as the distance in front of the camera, which is what
        // makes the divide by w a perspective divide.
        EXPECT_FLOAT_EQ(clip.w, dist);
    }
}

TEST(Projection, FromMatrixInvertsGetMatrix) {
    struct Case {
        float nearPlane, farPlane, fovY, aspect;
    };
    for (const Case c : {Case{0.1f, 2000.0f, 60.0f, 1.0f}, Case{0.5f, 300.0f, 45.0f, 16.0f / 9.0f},
                         Case{1.0f, 10.0f, 100.0f, 0.75f}}) {
        const Projection p(c.nearPlane, c.farPlane, c.fovY, c.aspect);
        const Projection q = Projection::FromMatrix(p.GetMatrix());
        EXPECT_NEAR(q.GetNearPlane(), c.nearPlane, c.nearPlane * 1e-4f);
        // The far plane gets a looser relative tolerance than the near one: it depends on the
        // small gap between e[10] and -1, about 0.0001 for planes 0.1 and 2000, where float
        // rounding costs digits.
        EXPECT_NEAR(q.GetFarPlane(), c.farPlane, c.farPlane * 1e-3f);
        EXPECT_NEAR(q.GetFovY(), c.fovY, 1e-3f);
        EXPECT_NEAR(q.GetAspectRatio(), c.aspect, 1e-5f);
        // The result carries parameters but no cached matrix, even though it was made from one.
        EXPECT_FALSE(q.IsValid());
    }
}

TEST(Projection, DefaultsAreThoseFromMatrixStartsFrom) {
    const Projection p;
    EXPECT_EQ(p.GetFovY(), 60.0f);
    EXPECT_EQ(p.GetNearPlane(), 0.1f);
    EXPECT_EQ(p.GetFarPlane(), 2000.0f);
    EXPECT_EQ(p.GetAspectRatio(), 1.0f);
    // Construction builds no matrix; the cache becomes valid at the first GetMatrix.
    EXPECT_FALSE(p.IsValid());
}

TEST(Projection, SettersKeepTheCacheForEqualValuesOnly) {
    Projection p(0.1f, 2000.0f, 60.0f, 1.0f);
    // Copies the number instead of keeping the pointer, so the later rebuild cannot change it.
    const float before = p.GetMatrix().Data()[5];
    ASSERT_TRUE(p.IsValid());

    // The four values repeat the constructor arguments, so each setter sees no change and must
    // leave the cache alone.
    p.SetFovY(60.0f);
    p.SetNearPlane(0.1f);
    p.SetFarPlane(2000.0f);
    p.SetAspectRatio(1.0f);
    EXPECT_TRUE(p.IsValid());

    p.SetFovY(90.0f);
    EXPECT_FALSE(p.IsValid());
    const float after = p.GetMatrix().Data()[5];
    EXPECT_TRUE(p.IsValid());
    EXPECT_NE(before, after);
    // Going from 60 to 90 degrees moves the vertical scale from 1.732 to 1 / tan(45°) = 1.
    EXPECT_NEAR(after, 1.0f, 1e-6f);
}

TEST(Projection, EachSetterInvalidatesAndNaNAlwaysCounts) {
    using Setter = void (Projection::*)(float) noexcept;
    // The pointer type includes noexcept, so a setter that loses it no longer compiles here.
    for (Setter s : {&Projection::SetFovY, &Projection::SetNearPlane, &Projection::SetFarPlane,
                     &Projection::SetAspectRatio}) {
        Projection p(1.0f, 100.0f, 60.0f, 1.0f);
        // Fills the cache first; without this IsValid would be false before the setter ran and the
        // check would prove nothing.
        p.GetMatrix();
        (p.*s)(std::numeric_limits<float>::quiet_NaN());
        EXPECT_FALSE(p.IsValid());
        p.GetMatrix();
        // NaN is stored now; setting NaN again still counts as a change.
        (p.*s)(std::numeric_limits<float>::quiet_NaN());
        EXPECT_FALSE(p.IsValid());
    }
}

TEST(Projection, BinaryRecordLayout) {
    const Projection p(0.25f, 500.0f, 75.0f, 1.25f);
    XFile f;
    p.XFileWrite(f);
    ASSERT_EQ(f.Size(), 20u);
    const uint8_t* b = f.Bytes();
    // Tag 131 and version 1 are stored low byte first, two bytes each, ahead of the floats.
    EXPECT_EQ(b[0], 131);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[2], 1);
    EXPECT_EQ(b[3], 0);
    float v[4];
    // The floats follow the 4-byte header in constructor order: near, far, fovY, aspect. Changing
    // that order breaks stored records.
    std::memcpy(v, b + 4, sizeof v);
    EXPECT_EQ(v[0], 0.25f);
    EXPECT_EQ(v[1], 500.0f);
    EXPECT_EQ(v[2], 75.0f);
    EXPECT_EQ(v[3], 1.25f);
}

TEST(Projection, BinaryRoundTripInvalidatesTheCache) {
    const Projection src(0.25f, 500.0f, 75.0f, 1.25f);
    XFile f;
    src.XFileWrite(f);

    Projection dst;
    // Gives dst a valid cache built from the defaults, so a read that forgot to drop it would show
    // up in the matrix comparison below.
    dst.GetMatrix();
    ASSERT_TRUE(dst.IsValid());
    dst.XFileRead(f);
    EXPECT_FALSE(dst.IsValid());
    EXPECT_EQ(dst.GetNearPlane(), 0.25f);
    EXPECT_EQ(dst.GetFarPlane(), 500.0f);
    EXPECT_EQ(dst.GetFovY(), 75.0f);
    EXPECT_EQ(dst.GetAspectRatio(), 1.25f);
    EXPECT_EQ(dst.GetMatrix(), src.GetMatrix());
}

// Version 0 is accepted beside the current version 1 and carries the same four floats. The values
// all differ, so a shifted field would be noticed.
TEST(Projection, VersionZeroIsRead) {
    const float values[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    XFile f = RecordBytes(131, 0, values, 4);
    Projection p;
    p.XFileRead(f);
    EXPECT_EQ(p.GetNearPlane(), 1.0f);
    EXPECT_EQ(p.GetAspectRatio(), 4.0f);
}

TEST(Projection, BadHeadersAreRefused) {
    const float values[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    {
        XFile f = RecordBytes(131, 2, values, 4);
        Projection p;
        EXPECT_EQ(ReadError(f, p), "XFile: LoadTypeVer: Serializable version mismatch.");
        // The header is checked before a field is stored, so the near plane still has its default.
        EXPECT_EQ(p.GetNearPlane(), 0.1f);
    }
    {
        XFile f = RecordBytes(130, 1, values, 4);
        Projection p;
        EXPECT_EQ(ReadError(f, p), "XFile: LoadTypeVer: Serializable type mismatch.");
    }
    {
        XFile f;
        f.Save(uint16_t(131)); // no version
        Projection p;
        // A file ending inside the header is reported as a failed load, not as a version mismatch.
        EXPECT_EQ(ReadError(f, p), "XFile: File data load failed.");
    }
    {
        XFile f;
        Projection p;
        EXPECT_EQ(ReadError(f, p), "XFile: File data load failed.");
    }
}

// Fields are stored one at a time as they are read, with no rollback: near and far take the new
// values, then the missing fovY throws. The cache must be dropped despite the exception, or
// GetMatrix would return a matrix for the old planes.
TEST(Projection, ShortRecordKeepsWhatWasReadAndDropsTheCache) {
    const float values[2] = {3.0f, 900.0f};
    XFile f = RecordBytes(131, 1, values, 2); // fovY and aspect missing
    Projection p(0.1f, 2000.0f, 60.0f, 1.0f);
    p.GetMatrix();
    EXPECT_EQ(ReadError(f, p), "XFile: File data load failed.");
    EXPECT_EQ(p.GetNearPlane(), 3.0f);
    EXPECT_EQ(p.GetFarPlane(), 900.0f);
    EXPECT_EQ(p.GetFovY(), 60.0f);
    EXPECT_FALSE(p.IsValid());
    EXPECT_EQ(p.GetMatrix(), Projection(3.0f, 900.0f, 60.0f, 1.0f).GetMatrix());
}

TEST(Projection, XNodeWritesFourDoubleChildrenInOrder) {
    Projection p(0.5f, 100.0f, 45.0f, 2.0f);
    XNode node;
    // With readMode 0 XSer writes the fields into the node; with 1 it reads them from it.
    node.readMode = 0;
    p.XSer(node);
    ASSERT_EQ(node.ChildCount(), 4u);
    const char* names[4] = {"nearPlane", "farPlane", "fovY", "aspectRatio"};
    // These values are exact in float, so widening them to double permits an exact comparison.
    const double values[4] = {0.5, 100.0, 45.0, 2.0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(node.Child(i)->name, names[i]);
        EXPECT_EQ(node.Child(i)->GetKind(), XNode::Double);
        EXPECT_EQ(node.Child(i)->AsDouble(), values[i]);
    }
}

TEST(Projection, XNodeReadTakesPresentChildrenOnly) {
    XNode node;
    node.AddChild("farPlane")->SetDouble(750.0);
    // A child holding text is converted as well: "30" must arrive as 30.
    node.AddChild("fovY")->SetString("30");
    node.readMode = 1;

    Projection p(0.2f, 2000.0f, 60.0f, 1.5f);
    p.GetMatrix();
    p.XSer(node);
    EXPECT_FALSE(p.IsValid());
    EXPECT_EQ(p.GetNearPlane(), 0.2f);
    EXPECT_EQ(p.GetFarPlane(), 750.0f);
    EXPECT_EQ(p.GetFovY(), 30.0f);
    EXPECT_EQ(p.GetAspectRatio(), 1.5f);
}

// The comparisons are exact, so the XML text must carry enough digits for a value such as 0.3f to
// come back as the same float.
TEST(Projection, XNodeRoundTripThroughXml) {
    Projection src(0.3f, 1234.5f, 72.5f, 1.6f);
    XNode out;
    out.readMode = 0;
    src.XSer(out);
    const std::string xml = out.ToXMLString("Projection");

    XNode in;
    ASSERT_TRUE(in.LoadXMLFileStr(xml, "projection.xml"));
    XNode* root = in.GetRoot();
    ASSERT_NE(root, nullptr);
    // The mode is set on the root element itself, since that is the node handed to XSer.
    root->readMode = 1;
    Projection dst;
    dst.XSer(*root);
    EXPECT_EQ(dst.GetNearPlane(), 0.3f);
    EXPECT_EQ(dst.GetFarPlane(), 1234.5f);
    EXPECT_EQ(dst.GetFovY(), 72.5f);
    EXPECT_EQ(dst.GetAspectRatio(), 1.6f);
}

} // namespace
} // namespace yq
