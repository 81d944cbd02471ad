// The shader constant provider: what it answers before and after a frame
// snapshot, the order of its sources (system uniform, material property, file
// uniform) and its refusals, answers that never pass the caller's buffer, binding
// plans and their eviction, update stamps, and the system uniform rows.

#include "Core/CoreTypes.h"
#include "Core/YQType.h"
#include "Core/File/LogCapture.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Render/PreRender/FullscreenPasses.h"
#include "Render/ImmediateFactory.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Scene/ShaderConstantProvider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <cstring>
#include <vector>

namespace yq::render {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The search resumes one character past each hit, so overlapping matches count: "aa" is found
// twice in "aaa". PerViewArraysAndTheirMessages uses it to tell a message logged once from one
// logged per entry.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Copies through memcpy because a byte vector may not be read through a float pointer. The length
// rounds down to whole floats: 14 bytes give 3 floats and the last 2 bytes are dropped.
std::vector<float> AsFloats(const Bytes& b) {
    std::vector<float> f(b.size() / 4);
    std::memcpy(f.data(), b.data(), f.size() * 4);
    return f;
}

// Laid out for row vectors (v * M): p[11] = -1 puts -z into w, so the camera looks along -Z and
// depth lands in -1..1. With fov 90, aspect 1, near 1 and far 10, p[10] is -11/9 and p[14] is
// -20/9; z = -1 gives -1 / 1 = -1 and z = -10 gives 10 / 10 = 1. The near and far distances must
// differ and the aspect must not be 0.
Mat4f Perspective(float fovDegrees, float aspect, float n, float f) {
    const float t = 1.0f / std::tan(fovDegrees * 0.5f * 0.017453292f);
    Mat4f m = Mat4f::Zero();
    float* p = m.Data();
    p[0] = t / aspect;
    p[5] = t;
    p[10] = -(f + n) / (f - n);
    p[11] = -1;
    p[14] = -2 * f * n / (f - n);
    return m;
}

// A provider whose snapshot comes from a context with `views` views.
struct Fixture {
    // Leaves one stack entry holding the views. View i is translated to (i, 2, 3), so a test can
    // tell from the x translation which view an answer came from.
    explicit Fixture(std::size_t views = 1) {
        context.viewStack.clear();
        context.viewStack.emplace_back(views);
        const std::int32_t viewport[4] = {0, 0, 1920, 1080};
        for (std::size_t i = 0; i < views; ++i)
            BuildViewRecord(context.viewStack.back()[i], viewport,
                            Mat4f::Translation(Vec3f(float(i), 2, 3)), Perspective(90, 1, 1, 10));
        // The front end must be set before the matrix call, because that call takes the snapshot
        // from it. Tests that edit the context afterwards call SetLocalToWorldMatrix again before
        // they ask.
        provider.frontEnd = &context;
        provider.SetLocalToWorldMatrix(Mat4f::Identity());
    }
    // The size of `out` is the room the answer has to fit, so callers size it to the constant they
    // pretend to have. `implicit` is filled on refusal too.
    bool Ask(const std::string& name, GfxShaderResourceType type, std::int32_t array, Bytes& out,
             bool* implicit = nullptr) {
        // Starting from false on each call keeps a flag raised by an earlier query from showing up
        // in this one.
        bool flag = false;
        const bool ok = provider.GetShaderConstant(name, type, array, out, flag);
        if (implicit)
            *implicit = flag;
        return ok;
    }
    // Declared before the provider, so it is destroyed after the provider that points to it.
    PreRender context;
    ShaderConstantProvider provider;
};

TEST(ShaderConstantProviderTest, NothingIsAnsweredWithoutASnapshotAndARefusedSnapshotSilencesQueries) {
    ShaderConstantProvider bare;
    // The fill byte makes a stray write visible: a refused query has to leave all 64 bytes as they
    // were.
    Bytes out(64, 0xAB);
    bool flag = false;
    std::uint64_t stamp = 42;
    EXPECT_FALSE(bare.GetShaderConstant("h_model", GfxShaderResourceType::FloatMat4x4, 1, out, flag));
    EXPECT_EQ(out, Bytes(64, 0xAB));
    EXPECT_FALSE(bare.GetUpdateStamp(1, GfxUpdateFrequency::Once, stamp));
    EXPECT_EQ(stamp, 42u);

    struct Case {
        const char* what;
        std::size_t views;
        std::uint32_t current;
        std::size_t lightMatrices;
        bool ok;
    };
    // The limits are eight views, eight light matrices and a current view below the view count.
    // The second row is one past the end: with 2 views the valid indices are 0 and 1. The last row
    // sits exactly on each limit and must pass.
    const Case cases[] = {{"nine views", 9, 0, 0, false},
                          {"current view at the count", 2, 2, 0, false},
                          {"nine light matrices", 1, 0, 9, false},
                          {"eight of each", 8, 7, 8, true}};
    for (const Case& c : cases) {
        Fixture fx;
        yq::test::LogCapture log;
        fx.context.viewStack.back().resize(c.views);
        fx.context.currentView = c.current;
        fx.context.frameInputs.light.shadowMatrices.resize(c.lightMatrices);
        // The fixture's constructor has already taken a good snapshot with one view. A refused one
        // must therefore also drop its predecessor, or the query below would be answered from
        // stale data.
        fx.provider.SetLocalToWorldMatrix(Mat4f::Identity());
        Bytes f(4);
        EXPECT_EQ(fx.Ask("h_farPlane", GfxShaderResourceType::Float, 1, f), c.ok) << c.what;
        EXPECT_EQ(log.Contains("Render frame input capture rejected: view/light capacity or current view"), !c.ok)
            << c.what;
        // The next good snapshot answers again.
        fx.context.viewStack.back().resize(1);
        // The view count, the current view and the light matrices are put back together, since one
        // left out of range would have the next snapshot refused as well.
        fx.context.currentView = 0;
        fx.context.frameInputs.light.shadowMatrices.clear();
        fx.provider.SetLocalToWorldMatrix(Mat4f::Identity());
        EXPECT_TRUE(fx.Ask("h_farPlane", GfxShaderResourceType::Float, 1, f)) << c.what;
        // The fixture's projection was built with a far distance of 10, so the 1000 shows that
        // this row does not work the far plane out from the view's matrix.
        EXPECT_EQ(AsFloats(f)[0], 1000.0f);
    }
}

TEST(ShaderConstantProviderTest, MaterialSourcesAnswerInOrderAndRefuseWhatDoesNotFit) {
    // The flag is static so that running the test again in the same process, as with
    // --gtest_repeat, does not register the types twice.
    static std::once_flag once;
    std::call_once(once, [] {
        YQTypeBuildNameMaps();
        RegisterCoreTypes();
    });
    Fixture fx;
    Material material;
    // The provider keeps a pointer, so edits to the material count for the next query without a
    // new snapshot; "u_map" below is added and found that way.
    fx.provider.material = &material;
    // "tint" is put in both sources with different values, so the numbers that come back name the
    // source: 1, 2, 3 for the property, 9s for the file uniform.
    material.SetProperty("tint", TVector3<float>(1, 2, 3));
    YQAny file;
    file.Set(Vec4f(9, 9, 9, 9));
    material.SetUniform("tint", file);
    material.SetUniform("only", file);
    material.SetProperty("wide", TVector4<float>(1, 2, 3, 4));
    material.SetProperty("list", std::vector<float>{1, 2, 3, 4, 5});

    yq::test::LogCapture log;
    // The property wins over the file value and writes its own 12 bytes.
    Bytes out(16, 0xEE);
    EXPECT_TRUE(fx.Ask("tint", GfxShaderResourceType::FloatVec4, 1, out));
    EXPECT_EQ(AsFloats(Bytes(out.begin(), out.begin() + 12)), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(out[12], 0xEE);

    // A four-float property asked as three floats would write past the constant: refused.
    Bytes vec3(12, 0xEE);
    Bytes guard = vec3;
    EXPECT_FALSE(fx.Ask("wide", GfxShaderResourceType::FloatVec3, 1, vec3));
    EXPECT_EQ(vec3, guard);
    // A longer material array is cut to the constant's elements.
    Bytes three(12, 0);
    // The list holds 20 bytes and the constant 12. Whole elements may be dropped from an array,
    // while the single four-float value above is refused rather than cut to three components.
    EXPECT_TRUE(fx.Ask("list", GfxShaderResourceType::Float, 3, three));
    EXPECT_EQ(AsFloats(three), (std::vector<float>{1, 2, 3}));

    // File uniforms: the registered type must match the requested one.
    Bytes v3(12, 0);
    EXPECT_FALSE(fx.Ask("only", GfxShaderResourceType::FloatVec3, 1, v3));
    Bytes v4(16, 0);
    EXPECT_TRUE(fx.Ask("only", GfxShaderResourceType::FloatVec4, 1, v4));
    EXPECT_EQ(AsFloats(v4), (std::vector<float>{9, 9, 9, 9}));
    Bytes m2(16, 0);
    // A 2x2 matrix takes 16 bytes, just like the stored four floats, so this refusal shows that
    // the type decides and not the size.
    EXPECT_FALSE(fx.Ask("only", GfxShaderResourceType::FloatMat2x2, 1, m2));
    EXPECT_TRUE(log.Contains("YQAny material property 'only' has unsupported shader uniform type"));
    EXPECT_FALSE(fx.Ask("absent", GfxShaderResourceType::Float, 1, v4));
    EXPECT_TRUE(log.Contains("Material property name 'absent' was not found"));

    // Texture constants: arrays are not served; a single one is zeroed first.
    Bytes tex(64, 0xEE);
    // One binding takes 32 bytes, so 64 bytes have room for two: it is the array count that is
    // refused, not the space.
    EXPECT_FALSE(fx.Ask("tint", GfxShaderResourceType::Texture, 2, tex));
    EXPECT_EQ(tex, Bytes(64, 0xEE));
    // A texture property writes the texture's and the sampler's references.
    test::ImmediateFactory factory;
    const ResourceHandle texture = factory.Make(), sampler = factory.Make();
    material.SetTextureResourcePair("u_map", TextureResourcePair(texture, sampler));
    Bytes binding(32, 0xEE);
    ASSERT_TRUE(fx.Ask("u_map", GfxShaderResourceType::Texture, 1, binding));
    ResourceRef refs[2];
    // The 32 bytes are two references, the texture's first and the sampler's second. Code that
    // reads the binding relies on that order.
    std::memcpy(refs, binding.data(), 32);
    EXPECT_EQ(refs[0].id, texture.GetId());
    EXPECT_EQ(refs[0].data, texture.GetKey());
    EXPECT_EQ(refs[1].id, sampler.GetId());
    // A file uniform of another kind is no texture.
    EXPECT_FALSE(fx.Ask("only", GfxShaderResourceType::Texture, 1, binding));
    EXPECT_TRUE(log.Contains("YQAny material property 'only' has unsupported texture YQType 113"));
    // The material is declared before the factory and so outlives it. Erasing the property drops
    // the material's pair while the factory still exists.
    material.EraseProperty("u_map");

    fx.provider.material = nullptr;
    // The query fails and still clears the 32 bytes of the one binding, so a caller that ignores
    // the result finds zeros there instead of old references.
    EXPECT_FALSE(fx.Ask("someMap", GfxShaderResourceType::Texture, 1, tex));
    EXPECT_EQ(Bytes(tex.begin(), tex.begin() + 32), Bytes(32, 0));
    EXPECT_TRUE(log.Contains("Missing uniform 'someMap' handler, see ShaderConstantProvider::GetShaderConstant"));
}

TEST(ShaderConstantProviderTest, PlansAreCachedUpToSixtyFourListsAndStampsNameTheirFrequency) {
    Fixture fx;
    // The 65 lists have equal contents but are separate objects, and they stay alive here so that
    // no address is used twice. That they fill the cache shows that plans are kept per list
    // object, not per contents.
    std::vector<std::shared_ptr<const std::vector<ShaderConstantInfo>>> lists;
    for (int i = 0; i < 65; ++i) {
        auto list = std::make_shared<std::vector<ShaderConstantInfo>>(2);
        (*list)[0].name = "h_model";
        (*list)[1].name = "u_colour";
        lists.push_back(list);
    }
    bool created = false;
    auto first = fx.provider.GetConstantBindingPlan(lists[0], created);
    ASSERT_TRUE(first && created);
    EXPECT_TRUE(first->bindings[0].hasHandler);
    EXPECT_FALSE(first->bindings[1].hasHandler);
    EXPECT_EQ(fx.provider.GetConstantBindingPlan(lists[0], created), first);
    EXPECT_FALSE(created);
    // Lists 1 to 64 join list 0, making 65 plans for 64 places. One has to go, and it is the
    // oldest, list 0, which is why asking for it again creates a new plan.
    for (int i = 1; i < 65; ++i)
        fx.provider.GetConstantBindingPlan(lists[i], created);
    EXPECT_EQ(fx.provider.CachedPlanCount(), 64u);
    EXPECT_EQ(first->bindings.size(), 2u); // still valid for its holder
    auto again = fx.provider.GetConstantBindingPlan(lists[0], created);
    EXPECT_TRUE(created);
    // `first` is still held, so the new plan cannot have landed at the same address and the
    // comparison is meaningful.
    EXPECT_NE(again, first);
    EXPECT_EQ(fx.provider.GetConstantBindingPlan(nullptr, created), nullptr);

    fx.context.frameIndex = 5;
    fx.context.viewStack.back().resize(2);
    fx.context.currentView = 1;
    // A new provider is used because the fixture's own has already had a matrix set once. Here the
    // three calls below are the whole count, which gives the 3 in the object stamps.
    ShaderConstantProvider p;
    p.frontEnd = &fx.context;
    for (int i = 0; i < 3; ++i)
        p.SetLocalToWorldMatrix(Mat4f::Identity());
    std::uint64_t stamp = 0;
    ASSERT_TRUE(p.GetUpdateStamp(0, GfxUpdateFrequency::Frame, stamp));
    // The frame index sits above bit 16 and the view index below it: frame 5, view 1 gives
    // 0x4000000000050001. The leading part differs by frequency, so a draw count of 3 and an
    // object-frame count of 3 still make different stamps.
    EXPECT_EQ(stamp, 0x4000000000000000ull + (5ull << 16) + 1);
    ASSERT_TRUE(p.GetUpdateStamp(0, GfxUpdateFrequency::ObjectDraw, stamp));
    EXPECT_EQ(stamp, 0x8000000000000000ull + 3);
    ASSERT_TRUE(p.GetUpdateStamp(0, GfxUpdateFrequency::ObjectFrame, stamp));
    EXPECT_EQ(stamp, 0x6000000000000000ull + 3);
    // An unknown frequency is refused with the stamp set to 0, unlike the refusal without a
    // snapshot, which leaves the caller's 42 in place.
    EXPECT_FALSE(p.GetUpdateStamp(0, GfxUpdateFrequency(4), stamp));
    EXPECT_EQ(stamp, 0u);

    // Names are compared whole: "h_modelView_" is in the set, while "h_modelX" is not accepted for
    // merely starting with "h_model".
    EXPECT_TRUE(p.DependsOnObjectMatrix("h_model"));
    EXPECT_TRUE(p.DependsOnObjectMatrix("h_modelView_"));
    EXPECT_FALSE(p.DependsOnObjectMatrix("h_eye"));
    EXPECT_FALSE(p.DependsOnObjectMatrix("h_modelX"));
}

TEST(SystemUniformsTest, RowsWriteTheirValues) {
    // Adding or removing a system uniform row has to change this count too.
    EXPECT_EQ(ShaderConstantProvider::SystemUniforms().size(), 87u);
    Fixture fx;
    // Object matrices.
    fx.provider.SetObjectMatrix(Mat4f::Scaling(Vec3f(2, 2, 2)) * Mat4f::Translation(Vec3f(5, 6, 7)));
    Bytes m(64);
    ASSERT_TRUE(fx.Ask("h_normal_t", GfxShaderResourceType::FloatMat4x4, 1, m));
    // The scale of 2 comes back inverted as 0.5 on the diagonal, and the translation (5, 6, 7)
    // leaves no trace.
    EXPECT_EQ(AsFloats(m), (std::vector<float>{0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1}));

    // Object-space light: the rotation turning +X into -Z, light along +X.
    fx.context.frameInputs.light.sunDirection = Vec3f(2, 0, 0);
    // The sun direction is set first because this call takes the snapshot. The third row of the
    // matrix turns object +Z into world +X, so the world light (2, 0, 0) becomes (0, 0, 1) in
    // object space. Its length of 2 is gone, so the answer is normalised.
    fx.provider.SetLocalToWorldMatrix(Mat4f(0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1));
    Bytes v3(12);
    ASSERT_TRUE(fx.Ask("h_lightDirDc", GfxShaderResourceType::FloatVec3, 1, v3));
    const auto d = AsFloats(v3);
    EXPECT_NEAR(d[0], 0, 1e-6);
    EXPECT_NEAR(d[1], 0, 1e-6);
    EXPECT_NEAR(d[2], 1, 1e-6);

    // Pixel coordinates to clip space.
    ASSERT_TRUE(fx.Ask("h_projOrtho", GfxShaderResourceType::FloatMat4x4, 1, m));
    Mat4f ortho;
    std::memcpy(ortho.Data(), m.data(), 64);
    // x maps as 2x / 1920 - 1 and y as 1 - 2y / 1080, flipped because pixel rows run downwards. w
    // stays 1, so no divide is needed before comparing.
    const Vec4f topLeft = Vec4f(0, 0, 0, 1) * ortho, bottomRight = Vec4f(1920, 1080, 0, 1) * ortho;
    EXPECT_FLOAT_EQ(topLeft.x, -1);
    EXPECT_FLOAT_EQ(topLeft.y, 1);
    EXPECT_FLOAT_EQ(bottomRight.x, 1);
    EXPECT_FLOAT_EQ(bottomRight.y, -1);

    // The frustum of fov 90, aspect 1, near 1, far 10.
    Bytes points(160);
    // Ten points of four floats: eight corners, then the two centres, so float 24 starts point 6
    // and float 34 is the z of point 8. At 90 degrees the half width equals the distance, giving
    // corners at 1 and 10. The view's translation (0, 2, 3) does not appear, so the points are in
    // view space.
    ASSERT_TRUE(fx.Ask("h_frustumPoints", GfxShaderResourceType::FloatVec4, 10, points));
    const auto p = AsFloats(points);
    EXPECT_NEAR(p[0], -1, 1e-5);
    EXPECT_NEAR(p[1], -1, 1e-5);
    EXPECT_NEAR(p[2], -1, 1e-5);
    EXPECT_NEAR(p[24], 10, 1e-4);
    EXPECT_NEAR(p[25], 10, 1e-4);
    EXPECT_NEAR(p[26], -10, 1e-4);
    EXPECT_NEAR(p[34], -1, 1e-5);  // near centre
    EXPECT_NEAR(p[38], -10, 1e-4); // far centre
    Bytes vectors(192);
    ASSERT_TRUE(fx.Ask("h_frustumVectors", GfxShaderResourceType::FloatVec4, 12, vectors));
    // An edge from the near corner at x = -1 to the far corner at x = -10 gives -9, so the vectors
    // keep their full length.
    EXPECT_NEAR(AsFloats(vectors)[0], -9, 1e-4);

    // "mat" only raises the flag; "lights.color" does nothing at all.
    Bytes untouched(16, 0xEE);
    bool implicit = false;
    // Success does not mean that bytes were written: both names return true with the buffer
    // untouched, and only the flag tells them apart.
    ASSERT_TRUE(fx.Ask("mat", GfxShaderResourceType::FloatVec4, 1, untouched, &implicit));
    EXPECT_TRUE(implicit);
    EXPECT_EQ(untouched, Bytes(16, 0xEE));
    ASSERT_TRUE(fx.Ask("lights.color", GfxShaderResourceType::FloatVec4, 1, untouched, &implicit));
    EXPECT_FALSE(implicit);
    EXPECT_EQ(untouched, Bytes(16, 0xEE));
    // The four test lights (128 bytes) do not fit one vec4: refused, nothing past it.
    Bytes small(16), guarded(32, 0xEE);
    EXPECT_FALSE(fx.Ask("lights", GfxShaderResourceType::FloatVec4, 1, small));
    Bytes lights(128);
    // Eight vec4 of 16 bytes make the 128 bytes needed, 32 for each of the four lights. Floats 0
    // and 6 both belong to the first light.
    ASSERT_TRUE(fx.Ask("lights", GfxShaderResourceType::FloatVec4, 8, lights));
    EXPECT_EQ(AsFloats(lights)[0], 300.0f);
    EXPECT_EQ(AsFloats(lights)[6], 10.0f);

    // Cube faces.
    Bytes all(384), one(64);
    ASSERT_TRUE(fx.Ask("viewprojs", GfxShaderResourceType::FloatMat4x4, 6, all));
    // The indexed name must give the same bytes as entry 2 of the whole array, which starts at 2 *
    // 64 = 128.
    ASSERT_TRUE(fx.Ask("viewprojs[2]", GfxShaderResourceType::FloatMat4x4, 1, one));
    EXPECT_TRUE(std::equal(one.begin(), one.end(), all.begin() + 128));
    Mat4f face;
    std::memcpy(face.Data(), all.data(), 64);
    // w = 0 makes this a direction, so a translation in the matrix would not move it. +X has to
    // fall in the middle of face 0.
    const Vec4f centre = Vec4f(1, 0, 0, 0) * face;
    EXPECT_NEAR(centre.x / centre.w, 0, 1e-5);
    EXPECT_NEAR(centre.y / centre.w, 0, 1e-5);
    const std::array<Mat4f, 6>& cube = CubeFaceViewProjections();
    // Face 4 looks along +Z. The two points lie on its near and far planes, 0.1 and 10, and so map
    // to depths -1 and 1.
    const Vec4f nearPoint = Vec4f(0, 0, 0.1f, 1) * cube[4], farPoint = Vec4f(0, 0, 10, 1) * cube[4];
    EXPECT_NEAR(nearPoint.z / nearPoint.w, -1, 1e-4);
    EXPECT_NEAR(farPoint.z / farPoint.w, 1, 1e-4);

    // Missing built-in assets give zero bindings and a zero normal set.
    Bytes tex(32, 0xEE);
    ASSERT_TRUE(fx.Ask("LProbeTexFrame", GfxShaderResourceType::Texture, 1, tex));
    EXPECT_EQ(tex, Bytes(32, 0));
    Bytes normals(4096 * 16, 0xEE);
    ASSERT_TRUE(fx.Ask("hu_normal_arr", GfxShaderResourceType::FloatVec4, 4096, normals));
    EXPECT_EQ(normals, Bytes(4096 * 16, 0));
    // Environment rows stay zero until the environment lighting publishes.
    ASSERT_TRUE(fx.Ask("h_brdfLUT", GfxShaderResourceType::Texture, 1, tex));
    EXPECT_EQ(tex, Bytes(32, 0));
}

TEST(SystemUniformsTest, PerViewArraysAndTheirMessages) {
    struct Case {
        const char* name;
        std::size_t views;
        std::int32_t array;
        std::size_t entryBytes;
        // How many entries the row should fill, which is less than `array` when the request
        // exceeds what the views provide. One view has 10 frustum points, so asking for 20 fills
        // 10 and logs the mismatch.
        std::size_t written; // entries
        const char* message;
    };
    const Case cases[] = {
        {"h_eye_", 2, 2, 64, 2, nullptr},
        {"h_eye_", 1, 2, 64, 1, "arraySize > viewCount"},
        {"h_frustumPoints", 1, 4, 16, 4, "arraySize == points.size()"},
        {"h_frustumPoints_", 1, 20, 16, 10, "arraySize != viewCount * 10"},
        {"h_frustumPoints_", 2, 20, 16, 20, nullptr},
        {"h_frustumVectors_", 1, 12, 16, 12, nullptr},
    };
    for (const Case& c : cases) {
        Fixture fx(c.views);
        yq::test::LogCapture log;
        Bytes out(c.entryBytes * std::size_t(c.array), 0xEE);
        ASSERT_TRUE(fx.Ask(c.name, GfxShaderResourceType::FloatVec4, c.array, out)) << c.name;
        const std::size_t end = c.written * c.entryBytes;
        // Bytes past the written entries must keep the fill. Where the whole array is written this
        // range is empty, and the check on the last written byte below carries the case.
        EXPECT_TRUE(std::all_of(out.begin() + end, out.end(), [](std::uint8_t b) { return b == 0xEE; })) << c.name;
        EXPECT_NE(out[end - 1], 0xEE) << c.name;
        if (c.message)
            EXPECT_EQ(Count(log.Text(), c.message), 1u) << c.name;
        else
            EXPECT_FALSE(log.Contains("arraySize")) << c.name;
    }
    // Two views: entry i is view i's eye matrix (its translation).
    Fixture two(2);
    Bytes eyes(128);
    ASSERT_TRUE(two.Ask("h_eye_", GfxShaderResourceType::FloatMat4x4, 2, eyes));
    // Floats 12 to 14 of a matrix hold its translation, and the second matrix begins 16 floats on.
    // The fixture put view 0 at x = 0 and view 1 at x = 1.
    EXPECT_EQ(AsFloats(eyes)[12], 0.0f);
    EXPECT_EQ(AsFloats(eyes)[16 + 12], 1.0f);
}

} // namespace
} // namespace yq::render
