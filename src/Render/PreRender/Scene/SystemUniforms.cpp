// The system uniforms: the fixed vocabulary of engine values that shaders ask
// for by exact name. Each handler writes its value from the provider's snapshot,
// its object matrices and a few process-wide sources, never more entries than
// the constant's array size, and never past the caller's buffer.

#include "Core/Asset/Asset.h"
#include "Core/CameraView.h"
#include "Core/Thread/Logging.h"
#include "kq_t/PbrMatTable.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Scene/EnvironmentLighting.h"
#include "Render/PreRender/Scene/ShaderConstantProvider.h"
#include "Render/PreRender/Resources/Textures/TextureArray.h"
#include "Render/RenderTarget.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstring>
#include <mutex>

namespace yq::render {

namespace {

using Out = UniformOutput;
using P = ShaderConstantProvider;

// An invalid handle gives id 0 but still passes on its key.
ResourceRef RefOf(const ResourceHandle& h) { return ResourceRef{h.IsValid() ? h.GetId() : 0, h.GetKey()}; }

void PutMatrix(Out& out, std::size_t offset, const Mat4f& m) { out.Write(offset, m.Data(), 64); }
// Writes 12 bytes, leaving the fourth float of a 16-byte slot untouched.
void PutVec3(Out& out, std::size_t offset, const Vec3f& v) {
    const float c[3] = {v.x, v.y, v.z};
    out.Write(offset, c, sizeof c);
}
void PutVec4(Out& out, std::size_t offset, const Vec4f& v) {
    const float c[4] = {v.x, v.y, v.z, v.w};
    out.Write(offset, c, sizeof c);
}
// Pads a three-component value to a 16-byte array entry, with 0 in the last component.
void PutPoint(Out& out, std::size_t offset, const Vec3f& v) { PutVec4(out, offset, Vec4f(v.x, v.y, v.z, 0.0f)); }

// The vector must have a non-zero length, because the division is not guarded and 0 / 0 yields
// NaN.
Vec3f Normalised(const Vec3f& v) {
    const float length = v.Length();
    return Vec3f(v.x / length, v.y / length, v.z / length);
}

// Per-view arrays: one entry per view, at most the array size; missing views are reported.
template <class F>
void PerView(const P& p, std::uint32_t arraySize, Out& out, std::size_t entryBytes, F&& value) {
    const RenderFrameInput& in = p.GetFrameInput();
    // With two views and an array of four, the entries at offsets 0 and 64 are written for
    // matrices, the other two are left as they were, and the mismatch is logged. More views than
    // entries are cut off without a message.
    const std::uint64_t n = std::min<std::uint64_t>(in.viewCount, arraySize);
    if (in.viewCount < arraySize)
        YQ_LOG_ERROR("arraySize > viewCount");
    for (std::uint64_t i = 0; i < n; ++i)
        value(out, std::size_t(i) * entryBytes, in.views[std::size_t(i)]);
}

// These macros generate handlers without captures. VIEW_MATRIX reads the provider's current view,
// while VIEWS_MATRIX fills an array from the frame's views at a stride of 64 bytes.
#define VIEW_MATRIX(field)                                                                                    \
    [](const P& p, std::uint32_t, bool*, Out& out) { PutMatrix(out, 0, p.CurrentView().field); }
#define VIEWS_MATRIX(field)                                                                                   \
    [](const P& p, std::uint32_t n, bool*, Out& out) {                                                       \
        PerView(p, n, out, 64, [](Out& o, std::size_t at, const RenderView& v) { PutMatrix(o, at, v.field); }); \
    }
// The scene macros read the frame input's scene block, so their values do not depend on the object
// or the current view.
#define SCENE_VALUE(field)                                                                                    \
    [](const P& p, std::uint32_t, bool*, Out& out) { out.Put(0, p.GetFrameInput().scene.field); }
#define SCENE_VEC3(field)                                                                                     \
    [](const P& p, std::uint32_t, bool*, Out& out) { PutVec3(out, 0, p.GetFrameInput().scene.field); }
#define SCENE_VEC4(field)                                                                                     \
    [](const P& p, std::uint32_t, bool*, Out& out) { PutVec4(out, 0, p.GetFrameInput().scene.field); }

// The identity is passed instead of the view's camera matrix, so the frustum depends on the
// projection parameters alone.
Frustum FrustumOf(const RenderView& view) { return Frustum::FromProjection(view.projectionParameters, Mat4f::Identity()); }

// Ten entries make up one frustum: eight corners, then the near and the far centre. `first` is an
// entry index and `limit` the whole array's size, so a second view starts at entry 10, byte 160,
// and with a limit of 15 it stops after entry 14.
void FrustumPoints(const Frustum& f, Out& out, std::size_t first, std::uint64_t limit) {
    for (std::size_t i = 0; i < 10 && first + i < limit; ++i)
        PutPoint(out, (first + i) * 16, i < 8 ? f.corners[i] : i == 8 ? f.nearCenter : f.farCenter);
}
// Works like FrustumPoints with twelve edges per frustum, so a second view starts at entry 12,
// byte 192.
void FrustumVectors(const Frustum& f, Out& out, std::size_t first, std::uint64_t limit) {
    for (std::size_t i = 0; i < 12 && first + i < limit; ++i)
        PutPoint(out, (first + i) * 16, f.edges[i]);
}

// Six matrices, one per cube face, seen from the origin. They are built on first use and stay
// constant afterwards.
const std::array<Mat4f, 6>& ViewProjs() {
    static const std::array<Mat4f, 6> set = [] {
        Mat4f projection = Mat4f::Zero();
        float* m = projection.Data();
        // Equal scales of 1 in x and y give the 90 degree field of view that one cube face spans.
        m[0] = m[5] = 1.0f;
        // Both depth and w become -z, so the depth after division is 1 wherever the point lies: z
        // = -2 gives 2 / 2. Geometry drawn with these matrices sits at the far end of the depth
        // range.
        m[10] = m[11] = -1.0f;
        m[14] = -0.0f;
        Mat4f flip = Mat4f::Identity();
        flip.Data()[5] = -1.0f;
        // Pairs of view direction and up vector in the order +X, -X, +Y, -Y, +Z, -Z. The two Y
        // faces take an up vector along Z, since one along Y would be parallel to the view
        // direction.
        static const Vec3f kFaces[6][2] = {{{1, 0, 0}, {0, -1, 0}},  {{-1, 0, 0}, {0, -1, 0}}, {{0, 1, 0}, {0, 0, 1}},
                                           {{0, -1, 0}, {0, 0, -1}}, {{0, 0, 1}, {0, -1, 0}},  {{0, 0, -1}, {0, -1, 0}}};
        std::array<Mat4f, 6> out;
        // Matrices apply from left to right here: first the face's view, then the y flip, then the
        // projection.
        for (int i = 0; i < 6; ++i)
            out[i] = Mat4f::LookAt(Vec3f(0, 0, 0), kFaces[i][0], kFaces[i][1]) * flip * projection;
        return out;
    }();
    return set;
}

// Serves the names of single elements such as "viewprojs[2]". The value goes to offset 0 because
// the element is a constant of its own there, not a part of the array.
template <int I>
void ViewProj(const P&, std::uint32_t, bool*, Out& out) {
    PutMatrix(out, 0, ViewProjs()[I]);
}

Vec3f TestLightPosition(int i) {
    // Kept in double because the seconds count is far above 2^24, where float can no longer tell
    // neighbouring seconds apart.
    const double t = double(std::time(nullptr));
    // The sway lies between -5 and 5 and is shared by the four lights. At t = 0 it is 0, which
    // puts light 0 at (-10, 10, 10).
    const float s = float(5.0 * std::sin(5.0 * t));
    static constexpr float kOffsets[4][2] = {{-10, 10}, {10, 10}, {-10, -10}, {10, -10}};
    return Vec3f(s + kOffsets[i][0], kOffsets[i][1], 10.0f);
}
const Vec4f kTestLightColor{300, 300, 300, 0};

// The index does not matter for the colour; it only mirrors LightPosition, so that each light has
// its own pair of handlers.
template <int I>
void LightColor(const P&, std::uint32_t, bool*, Out& out) {
    PutVec4(out, 0, kTestLightColor);
}
template <int I>
void LightPosition(const P&, std::uint32_t, bool*, Out& out) {
    PutPoint(out, 0, TestLightPosition(I));
}

// For names that must be found in the table but get no value; the output stays as the caller
// prepared it.
void Nothing(const P&, std::uint32_t, bool*, Out&) {}

// The depth attachment of the first of the front end's render targets.
ResourceHandle ShadowMap(const P& p) {
    const PreRender* front = p.frontEnd;
    // A missing front end, device state or target gives an empty handle, which the c_shadowMap
    // handler still writes as a binding with id 0.
    if (!front || !front->deviceState || front->deviceState->renderTargets.empty())
        return {};
    const std::shared_ptr<RenderTarget>& target = front->deviceState->renderTargets.front();
    // View 0 is asked for only once the target is known to have a layer.
    if (!target || target->LayerCount() == 0)
        return {};
    return target->GetView(0)->FindAttachment(RTAttachmentDepth).texture;
}

// Which output of the environment lighting a texture row reads.
enum class Environment { Brdf, Irradiance, Prefilter };
template <Environment E>
void EnvironmentTexture(const P& p, std::uint32_t, bool*, Out& out) {
    const EnvironmentLighting* environment = GetEnvironmentLighting();
    if (environment == nullptr)
        return; // no environment lighting: the zeroed binding stays
    const ResourceHandle& texture = E == Environment::Brdf         ? environment->GetBrdfLut()
                                    : E == Environment::Irradiance ? environment->GetIrradianceMap()
                                                                   : environment->GetPrefilterMap();
    // An invalid texture writes nothing at all, in contrast to c_shadowMap.
    if (!texture.IsValid())
        return;
    // The BRDF table and the irradiance map share one sampler link; only the prefiltered map has
    // its own.
    AssetLink& sampler = E == Environment::Prefilter ? p.prefilterSamplerLink : p.brdfSamplerLink;
    out.Put(0, TextureConstant{RefOf(texture), GetSamplerRef(sampler)});
}

// Returns the object held by a link's asset, or null when there is no asset or it holds another
// type. The pointer carries no ownership: the asset's value keeps the object alive.
template <class T, std::uint16_t Type>
T* BuiltinAsset(AssetLink& link) {
    Asset* asset = link.GetAsset();
    if (!asset)
        return nullptr;
    // Loading has to come before the type check, which looks at the loaded value.
    asset->EnsureLoaded();
    // The value is stored as a shared_ptr<void>, so this comparison is the only thing that
    // justifies the cast below. `T` and `Type` must be passed as a matching pair.
    if (asset->value.GetTypeId() != Type || !asset->value.GetHeapPtr())
        return nullptr;
    return static_cast<T*>(static_cast<const std::shared_ptr<void>*>(asset->value.GetHeapPtr())->get());
}

// Loaded once, on first use. If the asset cannot be found at that moment, the zero-filled array is
// kept for the rest of the process.
const std::vector<std::array<std::uint8_t, 16>>& HUNormalArray() {
    static const std::vector<std::array<std::uint8_t, 16>> array = [] {
        std::vector<std::array<std::uint8_t, 16>> a;
        LoadHUNormalArray(a);
        return a;
    }();
    return array;
}

// The 3x3 block of `m` (elements 0-2, 4-6, 8-10) inverted and transposed in place;
// the rest of the matrix is the identity's.
Mat4f NormalMatrix(const Mat4f& m) {
    const float* a = m.Data();
    // Cofactors of the 3x3 block. For a scale of (2, 1, 1) they are c00 = 1, c11 = 2 and c22 = 2
    // with a determinant of 2, so the diagonal becomes (0.5, 1, 1): normals shrink along the
    // stretched axis and stay perpendicular to the surface.
    const float c00 = a[5] * a[10] - a[6] * a[9];
    const float c01 = a[6] * a[8] - a[4] * a[10];
    const float c02 = a[4] * a[9] - a[5] * a[8];
    const float c10 = a[2] * a[9] - a[1] * a[10];
    const float c11 = a[0] * a[10] - a[2] * a[8];
    const float c12 = a[1] * a[8] - a[0] * a[9];
    const float c20 = a[1] * a[6] - a[2] * a[5];
    const float c21 = a[2] * a[4] - a[0] * a[6];
    const float c22 = a[0] * a[5] - a[1] * a[4];
    const float det = a[0] * c00 + a[1] * c01 + a[2] * c02;
    // The block must be invertible; an object scaled to zero along an axis has a determinant of 0
    // and no finite result.
    const float k = 1.0f / det;
    // The inverse's element (i, j) is cofactor (j, i) / det; transposed, (i, j) is cofactor (i, j) / det.
    Mat4f n = Mat4f::Identity();
    float* o = n.Data();
    o[0] = c00 * k, o[1] = c01 * k, o[2] = c02 * k;
    o[4] = c10 * k, o[5] = c11 * k, o[6] = c12 * k;
    o[8] = c20 * k, o[9] = c21 * k, o[10] = c22 * k;
    return n;
}

// Maps each constant name to the handler that writes it. A handler receives the provider, the
// constant's array size, a flag it may raise and the output. In the matrix and frustum names a
// trailing underscore marks the array over the frame's views, and the plain name stands for the
// current view.
SystemUniformTable BuildTable() {
    SystemUniformTable t;
    t.max_load_factor(1.0f);
    const auto add = [&t](const char* name, UniformHandler h) { t.emplace(name, h); };
    add("hu_normal_arr", [](const P&, std::uint32_t n, bool*, Out& out) {
        const auto& a = HUNormalArray();
        const std::size_t count = std::min<std::size_t>(a.size(), n);
        out.Write(0, a.data(), count * 16);
    });
    add("material_arr", [](const P&, std::uint32_t n, bool*, Out& out) {
        const auto& colors = YQ_VOLUME_MAT::gPbrMatTable.colors;
        // A wrong table size is only reported. The copy goes on with the smaller of the table's
        // size and the array's.
        if (colors.size() != 128)
            YQ_LOG_ERROR("pbr materials size mismatch");
        const std::size_t count = std::min<std::size_t>(colors.size(), n);
        // The colours are copied as raw bytes, so a change of their size has to fail the build
        // rather than shift the entries.
        static_assert(sizeof(colors[0]) == 8);
        out.Write(0, colors.data(), count * 8);
    });
    add("cam_midpos_eyepos", [](const P& p, std::uint32_t, bool*, Out& out) {
        // Reads the first view, not the current one, so the frame must have at least one view.
        const Vec4f e = p.GetFrameInput().views[0].cameraToWorld.w;
        const Vec4f v(e.x * 8192.0f, e.y * 8192.0f, e.z * 8192.0f, e.w * 8192.0f);
        PutVec4(out, 0, v);
        // Both 16-byte slots receive the same scaled value; no average over the views is taken
        // here.
        PutVec4(out, 16, v);
    });
    add("h_deltaTime", [](const P& p, std::uint32_t, bool*, Out& out) { out.Put(0, float(p.GetFrameInput().deltaTime)); });
    add("h_totalTime", [](const P& p, std::uint32_t, bool*, Out& out) { out.Put(0, float(p.GetFrameInput().totalTime)); });
    add("h_sinTotalTime", [](const P& p, std::uint32_t, bool*, Out& out) {
        // Narrows to float before taking the sine, as h_totalTime does, so the result matches a
        // sine of that uniform. Float steps widen as the value grows: above 131072 they are 1/64.
        out.Put(0, std::sin(float(p.GetFrameInput().totalTime)));
    });
    add("c_shadowMap", [](const P& p, std::uint32_t, bool*, Out& out) {
        out.Put(0, TextureConstant{RefOf(ShadowMap(p)), GetSamplerRef(p.shadowSamplerLink)});
    });
    add("h_lightMatrix", [](const P& p, std::uint32_t n, bool*, Out& out) {
        const RenderFrameInput& in = p.GetFrameInput();
        // Surplus array entries stay untouched and, unlike in PerView, are not reported.
        const std::uint64_t count = std::min<std::uint64_t>(in.lightMatrixCount, n);
        for (std::uint64_t i = 0; i < count; ++i)
            PutMatrix(out, std::size_t(i) * 64, in.lightMatrices[std::size_t(i)]);
    });
    add("h_lightDir", [](const P& p, std::uint32_t, bool*, Out& out) {
        PutVec3(out, 0, Normalised(p.GetFrameInput().lightDirection));
    });
    // Brings the light direction into the object's space. Elements 12 to 14, the translation, are
    // left out because a direction has no position. Normalising comes last since the matrix may
    // scale: at object scale 2, (0, 0, 1) turns into (0, 0, 0.5) and must be brought back to
    // length 1.
    add("h_lightDirDc", [](const P& p, std::uint32_t, bool*, Out& out) {
        const Vec3f d = p.GetFrameInput().lightDirection;
        const float* w = p.GetWorldToLocalMatrix().Data();
        PutVec3(out, 0,
                Normalised(Vec3f(w[0] * d.x + w[4] * d.y + w[8] * d.z, w[1] * d.x + w[5] * d.y + w[9] * d.z,
                                 w[2] * d.x + w[6] * d.y + w[10] * d.z)));
    });
    add("h_lightPos", [](const P& p, std::uint32_t, bool*, Out& out) { PutVec3(out, 0, p.GetFrameInput().lightPosition); });
    add("c_intervals", [](const P& p, std::uint32_t, bool*, Out& out) { PutVec4(out, 0, p.GetFrameInput().lightIntervals); });
    // A fixed value, independent of the view's projection; h_nearFarPlanes gives the actual
    // planes.
    add("h_farPlane", [](const P&, std::uint32_t, bool*, Out& out) { out.Put(0, 1000.0f); });
    add("h_brdfLUT", &EnvironmentTexture<Environment::Brdf>);
    add("h_irradianceMap", &EnvironmentTexture<Environment::Irradiance>);
    add("h_prefilterMap", &EnvironmentTexture<Environment::Prefilter>);
    add("h_userScale", [](const P& p, std::uint32_t, bool*, Out& out) { out.Put(0, p.GetFrameInput().vrUserScale); });
    add("h_model", [](const P& p, std::uint32_t, bool*, Out& out) { PutMatrix(out, 0, p.GetLocalToWorldMatrix()); });
    add("h_normal_t", [](const P& p, std::uint32_t, bool*, Out& out) {
        PutMatrix(out, 0, NormalMatrix(p.GetLocalToWorldMatrix()));
    });
    add("h_distanceToUpp", [](const P& p, std::uint32_t, bool*, Out& out) { out.Put(0, p.CurrentView().pixelSpread); });
    // Viewport elements 2 and 3 are the width and height, and are converted to float because the
    // shader expects a float pair.
    add("h_viewportSize", [](const P& p, std::uint32_t, bool*, Out& out) {
        const float size[2] = {float(p.CurrentView().viewport[2]), float(p.CurrentView().viewport[3])};
        out.Put(0, size);
    });
    add("h_nearFarPlanes", [](const P& p, std::uint32_t, bool*, Out& out) {
        const Projection& pr = p.CurrentView().projectionParameters;
        const float planes[2] = {pr.GetNearPlane(), pr.GetFarPlane()};
        out.Put(0, planes);
    });
    add("h_eye", VIEW_MATRIX(cameraToWorld));
    add("h_eye_", VIEWS_MATRIX(cameraToWorld));
    add("h_eyeInv", VIEW_MATRIX(worldToView));
    add("h_eyeInv_", VIEWS_MATRIX(worldToView));
    add("h_projPersp", VIEW_MATRIX(projection));
    add("h_projPersp_", VIEWS_MATRIX(projection));
    add("h_projPerspInv", VIEW_MATRIX(inverseProjection));
    add("h_projPerspInv_", VIEWS_MATRIX(inverseProjection));
    // Maps pixels with the origin at the top left to clip space. At 1920 x 1080, x = 960 gives 960
    // * 2 / 1920 - 1 = 0, and y = 1080 gives -2 + 1 = -1, the bottom edge. The viewport must not
    // be empty, as both sizes are divisors.
    add("h_projOrtho", [](const P& p, std::uint32_t, bool*, Out& out) {
        const float w = float(p.CurrentView().viewport[2]), h = float(p.CurrentView().viewport[3]);
        PutMatrix(out, 0, Mat4f(2 / w, 0, 0, 0, 0, -2 / h, 0, 0, 0, 0, -1, 0, -1, 1, -0.0f, 1));
    });
    add("h_viewProjPersp", VIEW_MATRIX(viewProjection));
    add("h_viewProjPersp_", VIEWS_MATRIX(viewProjection));
    add("h_viewProjPerspInv", VIEW_MATRIX(inverseViewProjection));
    add("h_viewProjPerspInv_", VIEWS_MATRIX(inverseViewProjection));
    add("h_hmd", VIEW_MATRIX(extraTransform));
    add("h_hmdInv", VIEW_MATRIX(inverseExtraTransform));
    add("h_ui", [](const P&, std::uint32_t, bool*, Out& out) { PutMatrix(out, 0, Mat4f::Identity()); });
    // The model matrix stands on the left because it is applied first; swapping the factors would
    // change the result.
    add("h_modelView", [](const P& p, std::uint32_t, bool*, Out& out) {
        PutMatrix(out, 0, p.GetLocalToWorldMatrix() * p.CurrentView().worldToView);
    });
    add("h_modelView_", [](const P& p, std::uint32_t n, bool*, Out& out) {
        const Mat4f& model = p.GetLocalToWorldMatrix();
        // Capturing by reference is enough, since PerView calls the lambda before it returns.
        PerView(p, n, out, 64, [&model](Out& o, std::size_t at, const RenderView& v) { PutMatrix(o, at, model * v.worldToView); });
    });
    add("h_modelViewProjPersp", [](const P& p, std::uint32_t, bool*, Out& out) {
        PutMatrix(out, 0, p.GetLocalToWorldMatrix() * p.CurrentView().viewProjection);
    });
    add("h_modelViewProjPersp_", [](const P& p, std::uint32_t n, bool*, Out& out) {
        const Mat4f& model = p.GetLocalToWorldMatrix();
        PerView(p, n, out, 64,
                [&model](Out& o, std::size_t at, const RenderView& v) { PutMatrix(o, at, model * v.viewProjection); });
    });
    add("h_viewRotProjPersp", VIEW_MATRIX(rotationViewProjection));
    add("h_viewRotProjPersp_", VIEWS_MATRIX(rotationViewProjection));
    add("h_cameraPos", [](const P& p, std::uint32_t, bool*, Out& out) {
        const Vec4f e = p.CurrentView().cameraToWorld.w;
        PutVec3(out, 0, Vec3f(e.x, e.y, e.z));
    });
    // Averages the camera positions of the frame's views, whichever one is current. Views at x =
    // -0.03 and x = 0.03 give 0. At least one view is needed, because the count is the divisor.
    add("h_eyeMiddle", [](const P& p, std::uint32_t, bool*, Out& out) {
        const RenderFrameInput& in = p.GetFrameInput();
        Vec3f sum(0, 0, 0);
        for (std::uint64_t i = 0; i < in.viewCount; ++i) {
            const Vec4f e = in.views[std::size_t(i)].cameraToWorld.w;
            sum = sum + Vec3f(e.x, e.y, e.z);
        }
        const float n = float(in.viewCount);
        PutVec3(out, 0, Vec3f(sum.x / n, sum.y / n, sum.z / n));
    });
    add("h_frustumPoints", [](const P& p, std::uint32_t n, bool*, Out& out) {
        // A size other than ten is logged but not refused: a smaller array gets the first entries,
        // and a larger one keeps its tail unchanged.
        if (n != 10)
            YQ_LOG_ERROR("arraySize == points.size()");
        FrustumPoints(FrustumOf(p.CurrentView()), out, 0, n);
    });
    add("h_frustumPoints_", [](const P& p, std::uint32_t n, bool*, Out& out) {
        const RenderFrameInput& in = p.GetFrameInput();
        if (n != 10 * in.viewCount)
            YQ_LOG_ERROR("arraySize != viewCount * 10");
        // Each view owns a block of ten entries, so two views fill 0 to 9 and 10 to 19. The full
        // array size is passed as the limit, which cuts off blocks that do not fit.
        for (std::uint64_t i = 0; i < in.viewCount; ++i)
            FrustumPoints(FrustumOf(in.views[std::size_t(i)]), out, std::size_t(10 * i), n);
    });
    add("h_frustumVectors", [](const P& p, std::uint32_t n, bool*, Out& out) {
        if (n != 12)
            YQ_LOG_ERROR("arraySize == vectors.size()");
        FrustumVectors(FrustumOf(p.CurrentView()), out, 0, n);
    });
    add("h_frustumVectors_", [](const P& p, std::uint32_t n, bool*, Out& out) {
        const RenderFrameInput& in = p.GetFrameInput();
        if (n != 12 * in.viewCount)
            YQ_LOG_ERROR("arraySize != viewCount * 12");
        // Blocks are twelve entries long here; two views need an array of 24.
        for (std::uint64_t i = 0; i < in.viewCount; ++i)
            FrustumVectors(FrustumOf(in.views[std::size_t(i)]), out, std::size_t(12 * i), n);
    });
    // Writes no data. It raises the flag for the caller instead, so the pointer must not be null
    // for this name.
    add("mat", [](const P&, std::uint32_t, bool* implicitState, Out&) { *implicitState = true; });
    // Fills four records of 32 bytes, the colour at 0 and the position at 16. Light 2 thus has its
    // colour at byte 64 and its position at byte 80.
    add("lights", [](const P&, std::uint32_t, bool*, Out& out) {
        for (int i = 0; i < 4; ++i) {
            PutVec4(out, std::size_t(i) * 32, kTestLightColor);
            PutPoint(out, std::size_t(i) * 32 + 16, TestLightPosition(i));
        }
    });
    // The lights can also be asked for member by member. The names without an index write nothing,
    // and the indexed ones carry the values.
    add("lights.color", &Nothing);
    add("lights[0].color", &LightColor<0>);
    add("lights[1].color", &LightColor<1>);
    add("lights[2].color", &LightColor<2>);
    add("lights[3].color", &LightColor<3>);
    add("lights.position", &Nothing);
    add("lights[0].position", &LightPosition<0>);
    add("lights[1].position", &LightPosition<1>);
    add("lights[2].position", &LightPosition<2>);
    add("lights[3].position", &LightPosition<3>);
    add("viewprojs", [](const P&, std::uint32_t n, bool*, Out& out) {
        // Clamped to the six faces, so a larger array keeps its remaining entries.
        const std::size_t count = std::min<std::size_t>(6, n);
        for (std::size_t i = 0; i < count; ++i)
            PutMatrix(out, i * 64, ViewProjs()[i]);
    });
    add("viewprojs[0]", &ViewProj<0>);
    add("viewprojs[1]", &ViewProj<1>);
    add("viewprojs[2]", &ViewProj<2>);
    add("viewprojs[3]", &ViewProj<3>);
    add("viewprojs[4]", &ViewProj<4>);
    add("viewprojs[5]", &ViewProj<5>);
    add("brightness", SCENE_VALUE(brightness));
    add("contrast", SCENE_VALUE(contrast));
    add("input_brightness", SCENE_VALUE(inputBrightness));
    add("input_contrast", SCENE_VALUE(inputContrast));
    add("input_gamma", SCENE_VALUE(inputGamma));
    add("input_saturation", SCENE_VALUE(inputSaturation));
    add("h_user", [](const P& p, std::uint32_t, bool*, Out& out) { PutMatrix(out, 0, p.GetFrameInput().scene.user); });
    add("h_fog_params", SCENE_VEC3(fogParams));
    add("h_fog_color", SCENE_VEC4(fogColor));
    add("intersectionTint", SCENE_VEC4(intersectionTint));
    add("intersectionSphere", SCENE_VEC4(intersectionSphere));
    add("intersectionBoxMin", SCENE_VEC3(intersectionBoxMin));
    add("intersectionBoxMax", SCENE_VEC3(intersectionBoxMax));
    add("intersectionBoxTM", [](const P& p, std::uint32_t, bool*, Out& out) {
        PutMatrix(out, 0, p.GetFrameInput().scene.intersectionBoxMatrix);
    });
    add("lprobe_tex_res_inv", SCENE_VEC4(lightProbeTexResInv));
    add("lprobe_uvw0res_arr", [](const P& p, std::uint32_t n, bool*, Out& out) {
        const auto& levels = p.GetFrameInput().scene.lightProbeLevels;
        // Copies as many levels as both sides have room for; array entries beyond the last level
        // are not cleared.
        const std::size_t count = std::min<std::size_t>(levels.size(), n);
        for (std::size_t i = 0; i < count; ++i)
            PutVec4(out, i * 16, levels[i]);
    });
    add("LProbeTexFrame", [](const P& p, std::uint32_t, bool*, Out& out) {
        LightProbeTexture* texture = BuiltinAsset<LightProbeTexture, kLightProbeTextureType>(p.lightProbeTextureLink);
        if (!texture)
            return;
        // The GPU resource is created on first use. This must happen before its handle is turned
        // into a reference, or the binding would name a resource that does not exist yet.
        if (!texture->created)
            texture->CreateResource();
        out.Put(0, TextureConstant{RefOf(texture->resource), GetSamplerRef(texture->samplerLink)});
    });
    add("hu_normals_texture", [](const P& p, std::uint32_t, bool*, Out& out) {
        HUNormalsTexture* texture = BuiltinAsset<HUNormalsTexture, kHUNormalsTextureType>(p.huNormalsTextureLink);
        // When the asset is missing or has another type, the binding is left as the caller
        // prepared it.
        if (!texture)
            return;
        if (!texture->created)
            texture->CreateResource();
        out.Put(0, TextureConstant{RefOf(texture->resource), GetSamplerRef(texture->samplerLink)});
    });
    return t;
}

} // namespace

const SystemUniformTable& ShaderConstantProvider::SystemUniforms() {
    // Built on the first call and shared from then on, so the returned reference stays valid until
    // the process shuts down.
    static const SystemUniformTable table = BuildTable();
    return table;
}

void LoadHUNormalArray(std::vector<std::array<std::uint8_t, 16>>& out) {
    // The result has 4096 entries whatever happens below; the early returns leave them zero.
    out.assign(4096, std::array<std::uint8_t, 16>{});
    AssetLink link;
    link.id = Guid::FromString("0221e5e1c95e0515ba3f7de19a5b8d46");
    Asset* asset = link.GetAsset();
    if (!asset)
        return;
    asset->EnsureLoaded();
    // The set is a byte blob (BinData, a shared byte vector) of up to 4096 16-byte entries.
    constexpr std::uint16_t kBinDataType = 141;
    // Guards the casts that follow, as in BuiltinAsset: the stored pointer is untyped, and only
    // the type id says what it points to.
    if (asset->value.GetTypeId() != kBinDataType || !asset->value.GetHeapPtr())
        return;
    const auto& holder = *static_cast<const std::shared_ptr<void>*>(asset->value.GetHeapPtr());
    const auto* bytes = static_cast<const std::vector<std::uint8_t>*>(holder.get());
    // Capped at 4096 * 16 = 65536 bytes, the size of `out`. A shorter blob fills only the front:
    // 100 bytes cover six entries and the first 4 bytes of the seventh, and the rest stays zero.
    if (bytes)
        std::memcpy(out.data(), bytes->data(), std::min<std::size_t>(bytes->size(), 65536));
}

} // namespace yq::render
