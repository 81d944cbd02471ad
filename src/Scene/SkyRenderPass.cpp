/*
 * Draws the sky as a cube, either from a ready-made cubemap or from cubemaps it bakes itself over
 * many frames. The free functions at the top plan the work: sizes, estimated face costs, slices
 * per frame, and when a change of sun or look calls for a new bake. Each frame Render refreshes
 * the materials, lets ResolveSource advance the bakes and bind textures, then draws. Procedural
 * cubes come in three grades, a small preview, a middle one and a full one, each shown when ready
 * and cross-faded into the next. The bake targets are shared between display, baking and
 * environment lighting through raw pointers into mTargets, so a target must be dropped from those
 * roles before it is released or baked again.
 */
#include "Scene/SkyRenderPass.h"

#include "Core/Asset/Asset.h"
#include "Core/CoreTypes.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Resources/Textures/SkyboxTexture.h"
#include "Render/PreRender/Resources/VertexBuffer.h"
#include "Render/PreRender/Scene/EnvironmentLighting.h"
#include "Render/PreRender/Scene/SkyAsset.h"
#include "Render/Effect.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace yq::scene {

namespace {
using Vec3 = TVector3<float>;
constexpr float kDegToRad = std::numbers::pi_v<float> / 180.0f;
} // namespace

// Twelve triangles without indices around the origin. Both the sky draw and the bakes use them,
// the bakes with the eye at the centre.
const std::array<TVector3<float>, 36> kSkyCubeVertices = {{
    {-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
    {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}, {-1, 1, -1}, {-1, 1, 1}, {-1, -1, 1},
    {1, -1, -1}, {1, -1, 1},   {1, 1, 1},   {1, 1, 1},   {1, 1, -1}, {1, -1, -1},
    {-1, -1, 1}, {-1, 1, 1},   {1, 1, 1},   {1, 1, 1},   {1, -1, 1}, {-1, -1, 1},
    {-1, 1, -1}, {1, 1, -1},   {1, 1, 1},   {1, 1, 1},   {-1, 1, 1}, {-1, 1, -1},
    {-1, -1, -1}, {-1, -1, 1}, {1, -1, -1}, {1, -1, -1}, {-1, -1, 1}, {1, -1, 1},
}};

// Each grade is capped by the one above it, so preview <= middle <= full. An asset size of 1024
// with no limit on desktop gives 1024, 256 and 96; a limit of 128 gives 128, 128 and 96.
SkyBakeResolutions SkyBakeResolutionsFor(std::int32_t bakeResolution, std::int32_t maxResolution, bool phone) {
    SkyBakeResolutions r;
    r.full = bakeResolution;
    if (phone)
        r.full = std::min(r.full, 512);
    // Zero or less means no limit, which is also what SkyBakeLimitFromValue returns for an
    // unusable setting.
    if (maxResolution > 0)
        r.full = std::min(maxResolution, r.full);
    r.middle = std::min(r.full, 256);
    r.preview = std::min(r.middle, phone ? 64 : 96);
    return r;
}

// EnsureTarget stores the size after this clamp, so a wanted size must pass through here before it
// is compared with mResolution.
std::int32_t SkyClampResolution(std::int32_t size) { return std::clamp(size, 16, 2048); }

float SkyFaceCost(int face, std::int32_t resolution, float lookAy) {
    const float base = face == 2 ? 60.0f : (face == 3 ? 8.0f : 210.0f);
    const float scale = std::pow(static_cast<float>(resolution) / 1024.0f, 1.4f);
    return base * scale * std::clamp(1.575f * lookAy + 0.05f, 0.3f, 2.0f);
}

// Splits each face so that one slice costs about one budget. At 1024 with lookAy 0.6 and a budget
// of 2.5, a side needs ceil(83.58) = 84 slices, the up face 24 and the down face 4, or 364 in all.
// A material that can't take slices gets whole faces.
std::array<std::int32_t, 6> SkySliceCounts(std::int32_t resolution, float lookAy, float budgetMs, bool slicedBake) {
    std::array<std::int32_t, 6> out{1, 1, 1, 1, 1, 1};
    if (!slicedBake)
        return out;
    // The floor keeps a zero or negative budget from dividing by zero or giving negative counts.
    const float budget = std::max(budgetMs, 0.1f);
    for (int i = 0; i < 6; ++i) {
        const float n = std::ceil(SkyFaceCost(i, resolution, lookAy) / budget);
        // NaN (a broken look value) reads 1; the bound only keeps the conversion defined.
        out[static_cast<std::size_t>(i)] = n >= 1.0f ? static_cast<std::int32_t>(std::min(n, 1.0e6f)) : 1;
    }
    return out;
}

// Turns a running slice number into a face and a slice within it by taking off each face's count
// in turn. With counts 84, 84, 24, 4, 84, 84, number 170 becomes 170 - 84 - 84 = 2, so face 2,
// slice 2. A number past the end gives face 6, which BakeSlices takes as its stop.
std::pair<int, std::int32_t> SkySliceFace(const std::array<std::int32_t, 6>& slices, std::int32_t k) {
    for (int face = 0; face < 6; ++face) {
        const std::int32_t n = slices[static_cast<std::size_t>(face)];
        if (k < n)
            return {face, k};
        k -= n;
    }
    return {6, 0};
}

// Counts how many slices from nextSlice on fit the budget, at most 12 a call, and adds up their
// estimated cost. The counts must be at least 1, as SkySliceCounts makes them, because a face's
// cost is divided by its count.
SkySliceRun SkyPlanSlices(const std::array<std::int32_t, 6>& slices, std::int32_t nextSlice, std::int32_t resolution,
                          float lookAy, float budgetMs) {
    std::int32_t total = 0;
    for (std::int32_t n : slices)
        total += n;
    SkySliceRun run;
    while (nextSlice + run.count < total && run.count < 12) {
        const int face = SkySliceFace(slices, nextSlice + run.count).first;
        const float c = run.spentMs + SkyFaceCost(face, resolution, lookAy) /
                                          static_cast<float>(slices[static_cast<std::size_t>(face)]);
        // The first slice is taken whatever it costs, or a bake whose slices exceed the budget
        // would never advance. With slices of 2.4875 and a budget of 2.5, the second would bring
        // the sum to 4.975, so one is run.
        if (run.count > 0 && c > budgetMs)
            break;
        ++run.count;
        run.spentMs = c;
    }
    return run;
}

// Frames to wait before a failed target is made again, doubling with each failure in a row: 30,
// 60, 120 and so on up to 960, then 1800 from the seventh failure on. Capping the shift at 6 keeps
// the multiplication in range for any count.
std::int32_t SkyRetryCountdown(std::int32_t previousFailures) {
    const std::int32_t shift = std::min(std::max(previousFailures, 0), 6);
    return std::min(30 * (1 << shift), 1800);
}

// A positive option overrides the default; zero, the result for an unset setting, picks one face
// on phones and all six elsewhere.
std::int32_t SkyPreviewFacesPerFrame(std::int32_t option, bool phone) {
    if (option > 0)
        return std::clamp(option, 1, 6);
    return phone ? 1 : 6;
}

// Converts a float setting to a limit where 0 stands for "not set". NaN, infinities and negatives
// become 0, and so does a fraction such as 0.5 through truncation. The upper bound keeps the
// conversion to an integer defined.
std::int32_t SkyBakeLimitFromValue(float value) {
    if (!std::isfinite(value) || value <= 0.0f)
        return 0;
    return static_cast<std::int32_t>(std::min(value, 65536.0f));
}

// Gives a unit vector with y up. Azimuth 0 at altitude 0 points along +z, azimuth 90 along +x, and
// altitude 90 straight up whatever the azimuth.
TVector3<float> SkySunDirection(float azimuthDeg, float altitudeDeg) {
    const float az = azimuthDeg * kDegToRad;
    const float alt = altitudeDeg * kDegToRad;
    return {std::sin(az) * std::cos(alt), std::sin(alt), std::cos(az) * std::cos(alt)};
}

// The largest change in any one of the eight look components, not a Euclidean length, so the
// thresholds compared with it apply per component.
float SkyLookDistance(const TVector4<float>& a1, const TVector4<float>& b1, const TVector4<float>& a2,
                      const TVector4<float>& b2) {
    float d = 0.0f;
    for (int i = 0; i < 4; ++i) {
        d = std::max(d, std::fabs(a1[i] - a2[i]));
        d = std::max(d, std::fabs(b1[i] - b2[i]));
    }
    return d;
}

// The angle in radians. A zero-length or NaN vector gives 0, which callers read as "has not
// moved".
float SkyAngleBetween(const TVector3<float>& a, const TVector3<float>& b) {
    const float la = a.Length();
    const float lb = b.Length();
    if (!(la > 0.0f) || !(lb > 0.0f))
        return 0.0f;
    // Rounding can push the cosine of two nearly equal directions slightly above 1, where acos
    // would return NaN; the clamp prevents that.
    return std::acos(std::clamp(a.Dot(b) / (la * lb), -1.0f, 1.0f));
}

bool SkyBakesRestart(const TVector3<float>& lastSun, const TVector3<float>& sun, float lookDistance) {
    return SkyAngleBetween(lastSun, sun) > 0.03490659f || lookDistance > 0.1f;
}

// A smooth step over sun elevations from 0 to 10 degrees, stretched to run from -0.1 to 1. At 5
// degrees t is 0.5 and the result 1.1 * 0.5 - 0.1 = 0.45. The sun must be a unit vector, since its
// y is taken as the sine of the elevation.
float SkyDayFactor(const TVector3<float>& sun) {
    const float elevationDeg = std::asin(std::clamp(sun.y, -1.0f, 1.0f)) / kDegToRad;
    const float t = std::clamp((std::clamp((elevationDeg - 5.0f) / 5.0f, -1.0f, 1.0f) + 1.0f) * 0.5f, 0.0f, 1.0f);
    return 1.1f * (t * t * (3.0f - 2.0f * t)) - 0.1f;
}

// ---- the pass ---------------------------------------------------------------------

namespace {

using render::ResourceHandle;
using render::ResourceState;
using Vec4 = TVector4<float>;

// Phones bake smaller and slower; this is a desktop build.
constexpr bool kPhone = false;

// EnsureTarget picks the 8-bit format when the bake material takes slices and the float format
// otherwise. Render publishes the cube to the post-process inputs only in the 8-bit case.
constexpr std::int32_t kFormatRGBA8888 = 2;
constexpr std::int32_t kFormatRGBA32f = 22;
constexpr std::uint32_t kBakeTextureUsage = 22;
// For this many frames after a cube was handed to the environment lighting, ResolveSource won't
// choose it for a new bake.
constexpr std::int32_t kEnvWaitFrames = 40;
// Any count above the environment interval would do: it lets the first finished cube light the
// scene without waiting.
constexpr std::int32_t kNoEnvYet = 1048576;

const char* const kPreviewName = "SkyAsset procedural preview";
const char* const kMiddleName = "SkyAsset procedural cubemap (middle)";
const char* const kFullName = "SkyAsset procedural cubemap";

// The view for one cube layer. The array index is also the layer, the index into mFaces and the
// face number in the cost and slice functions, so the order can't change on its own.
struct CubeFace {
    Vec3 direction;
    Vec3 up;
};
// The usual cube-map layer order.
constexpr std::array<CubeFace, 6> kCubeFaces = {{
    {{1, 0, 0}, {0, -1, 0}},
    {{-1, 0, 0}, {0, -1, 0}},
    {{0, 1, 0}, {0, 0, 1}},
    {{0, -1, 0}, {0, 0, -1}},
    {{0, 0, 1}, {0, -1, 0}},
    {{0, 0, -1}, {0, -1, 0}},
}};

// 90 degrees vertical, aspect 1, near 0.1, far 10 (row vectors).
Mat4f BakeProjection() {
    // A view depth of 0.1 maps to -1 and 10 to +1 after the divide by w. The cube's faces lie at
    // distance 1, well between the two planes.
    return Mat4f(1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0202020f, -1.0f, 0.0f, 0.0f,
                 -0.2020202f, 0.0f);
}

void ClearEnvironmentLighting() {
    if (render::EnvironmentLighting* env = render::GetEnvironmentLighting())
        env->ClearSkyLightProbe();
}

void SetVec4(render::Material& m, const std::string& key, const Vec4& v) { m.SetProperty(key, render::UniformValue(v)); }

// Reads a uniform only if it is present and really holds a four-component vector, since As relies
// on the stored type. On failure out keeps its value.
bool OwnVec4(render::Material& m, const char* key, Vec4& out) {
    auto it = m.Uniforms().find(key);
    if (it == m.Uniforms().end() || it->second.GetTypeId() != YQNativeType<Vec4>::id)
        return false;
    out = it->second.As<Vec4>();
    return true;
}

// Writes "Client/SkyPending" on every way out of Render.
struct PendingReport {
    // A reference, so the destructor reports the value at the moment Render returns, not the one
    // it had when the reporter was made.
    bool& pending;
    ~PendingReport() { YQLog::Get().SetValue("Client/SkyPending", pending ? 1.0f : 0.0f); }
};

} // namespace

SkyRenderPass::SkyRenderPass() : RenderObject("SkyRenderPass") {}
SkyRenderPass::SkyRenderPass(render::PreRender& context) : RenderObject(context, "SkyRenderPass") {}

SkyRenderPass::~SkyRenderPass() {
    // The display pointers name targets of this object; release GPU resources first.
    for (SkyBakeTarget& t : mTargets)
        ReleaseTarget(t);
    mSampler.Reset();
    mBakeMaterial.reset();
    mVertexBuffer.reset();
    mAsset.reset();
}

// The steady clock doesn't run backwards, so a change of the system time can't upset the fades or
// the measured bake times.
std::int64_t SkyRenderPass::NowNanoseconds() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ResourceState SkyRenderPass::StateOf(const ResourceHandle& handle) const { return handle.GetState(); }

bool SkyRenderPass::DrawCube(render::Material& m) {
    const render::VertexBuffer* vb = GetVertexBuffer();
    return vb && GetContext() && Context().DrawGeometry(*vb, &m, Mat4f::Identity());
}

bool SkyRenderPass::IsReady(const ResourceHandle& handle) const {
    return handle.IsValid() && StateOf(handle) == ResourceState::Ready;
}

// Compares addresses, and gives -1 for null or for a target that isn't one of this object's.
int SkyRenderPass::IndexOf(const SkyBakeTarget* target) const {
    for (int i = 0; i < kTargetCount; ++i)
        if (target == &mTargets[static_cast<std::size_t>(i)])
            return i;
    return -1;
}

// Relies on the full targets having the highest indices in mTargets. Null has index -1 and so
// isn't full.
bool SkyRenderPass::IsFull(const SkyBakeTarget* target) const { return IndexOf(target) >= kFullA; }

// Loads the asset's value on first use, then checks the type id before casting, because the value
// is held as an untyped shared pointer. The result is a borrowed pointer that lives as long as the
// asset keeps that value; it is null when there is no asset, no value or another type.
render::SkyAsset* SkyRenderPass::Data() const {
    if (!mAsset)
        return nullptr;
    if (!mAsset->value.HasValue())
        mAsset->EnsureLoaded();
    if (mAsset->value.GetTypeId() != kSkyAssetTypeId || !mAsset->value.GetHeapPtr())
        return nullptr;
    return static_cast<render::SkyAsset*>(static_cast<const std::shared_ptr<void>*>(mAsset->value.GetHeapPtr())->get());
}

bool SkyRenderPass::IsProcedural() const {
    const render::SkyAsset* d = Data();
    return d && !d->proceduralMaterial.id.IsNil();
}

// Decides the bake texture's format, and whether a face may be split over several frames. It needs
// mBakeMaterial to be current.
bool SkyRenderPass::BakeTakesSlices() const { return mBakeMaterial && mBakeMaterial->Uniforms().contains("uVsBake"); }

void SkyRenderPass::ClearEnvironment() { ClearEnvironmentLighting(); }

// Sets the probe only when the asset wants its sky used for lighting; otherwise an earlier probe
// is cleared rather than left behind.
void SkyRenderPass::ApplyEnvironmentCube(const ResourceHandle& cube) {
    const render::SkyAsset* d = Data();
    render::EnvironmentLighting* env = render::GetEnvironmentLighting();
    if (d && d->useForLighting && cube.IsValid()) {
        if (env)
            env->SetSkyLightProbe(cube);
    } else {
        ClearEnvironment();
    }
}

void SkyRenderPass::ApplyEnvironment(const SkyBakeTarget& target) { ApplyEnvironmentCube(target.mTexture); }

// The sky material is held through a shared pointer and can outlive this pass's cubes, so the
// textures are taken out before the cubes are released. It does nothing once mSkyMaterial is
// reset, which is why Release calls it first.
void SkyRenderPass::RemoveSkyTextures() {
    if (mSkyMaterial) {
        mSkyMaterial->EraseProperty("skyboxTex");
        mSkyMaterial->EraseProperty("skyboxTexB");
    }
}

// The old source is taken down while mSkyMaterial still names its material, and then the new one
// is stored. Version -1 and the dirty flag make the next ResolveSource start over. Returns whether
// the new asset yields a sky material.
bool SkyRenderPass::SetSource(std::shared_ptr<Asset> asset) {
    RemoveSkyTextures();
    ResetAll();
    ClearEnvironment();
    mAsset = std::move(asset);
    mAssetVersion = -1;
    mDirty = true;
    return RefreshMaterials();
}

// Takes effect at the next ResolveSource, which compares the look with the last frame's. Turning
// the override off keeps the stored values but stops their use.
void SkyRenderPass::SetLookOverride(bool on, const Vec4& lookA, const Vec4& lookB) {
    mLookOverride = on;
    if (on) {
        mOverrideLookA = lookA;
        mOverrideLookB = lookB;
    }
}

// The override wins unless force is set; otherwise the values come from the bake material, or from
// the asset's own one before the first bake has fetched it. Both vectors are read into locals
// first, so on failure neither output is changed.
bool SkyRenderPass::GetLook(Vec4& lookA, Vec4& lookB, bool force) {
    if (mLookOverride && !force) {
        lookA = mOverrideLookA;
        lookB = mOverrideLookB;
        return true;
    }
    std::shared_ptr<render::Material> bake = mBakeMaterial;
    if (!bake)
        if (render::SkyAsset* d = Data())
            bake = d->GetProceduralMaterial();
    Vec4 a, b;
    if (!bake || !OwnVec4(*bake, "uVsLookA", a) || !OwnVec4(*bake, "uVsLookB", b))
        return false;
    lookA = a;
    lookB = b;
    return true;
}

// Returns the pass to having no source. The sky cube's vertex buffer is kept, as it doesn't depend
// on the asset.
void SkyRenderPass::Release() {
    YQLog::Get().SetValue("Client/SkyPending", 0.0f);
    mAsset.reset();
    RemoveSkyTextures();
    mSkyMaterial.reset();
    material = nullptr;
    mBakeMaterial.reset();
    ResetAll();
    mAssetVersion = -1;
    mDirty = true;
    ClearEnvironment();
}

// Builds the buffer on first use and returns the kept result afterwards, null included. A call
// without a context doesn't count as the attempt, so a later call can still build it.
const render::VertexBuffer* SkyRenderPass::GetVertexBuffer() {
    if (mVertexBufferBuilt)
        return mVertexBuffer.get();
    if (GetContext() == nullptr)
        return nullptr;
    auto vb = std::make_unique<render::VertexBuffer>(Context(), "VB-SkyPass");
    std::vector<render::VertexElement> layout{
        render::VertexElement{render::GfxVertexComponent::Position0, render::GfxVertexComponentFormat::FloatVec3, 0,
                              false}};
    const std::uint64_t bytes = sizeof(kSkyCubeVertices);
    // 36 vertices of 12 bytes each. The stream's stride of 12 below depends on the vertices being
    // three tightly packed floats.
    static_assert(sizeof(kSkyCubeVertices) == 432);
    // An empty stream grown by the one write: the buffer is made with its contents.
    if (vb->AddDataStream(0, 12, render::ResourceUsage::Static, false, false, std::move(layout), "VB-SkyPass") < 0 ||
        !vb->UpdateStreamRaw(0, 0, kSkyCubeVertices.data(), bytes, true)) {
        // Built once: a failure is kept rather than retried every frame.
        YQ_LOG_ERROR("SkyRenderPass: the sky cube's vertex buffer could not be made");
        mVertexBufferBuilt = true;
        return nullptr;
    }
    // The cube is viewed from inside; without culling, the winding of the triangles doesn't
    // matter.
    vb->cullBackFaces = false;
    mVertexBuffer = std::move(vb);
    mVertexBufferBuilt = true;
    return mVertexBuffer.get();
}

// Counts this object and its vertex buffer; the bake targets' textures are not included.
std::uint64_t SkyRenderPass::GetMemoryUsage() const {
    return (mVertexBuffer ? mVertexBuffer->GetMemoryUsage() : 0) + sizeof(*this);
}

// Brings the materials up to date with the asset and sets mDirty when the asset or the bake effect
// has a new revision. The raw pointer named material mirrors mSkyMaterial and must change together
// with it.
bool SkyRenderPass::RefreshMaterials() {
    if (!mAsset || mAsset->deleted || mAsset->type != kSkyAssetTypeId) {
        mSkyMaterial.reset();
        material = nullptr;
        ClearEnvironment();
        return false;
    }
    if (static_cast<std::int64_t>(mAsset->revision) != mAssetVersion) {
        mAssetVersion = mAsset->revision;
        mDirty = true;
    }
    render::SkyAsset* d = Data();
    if (d && !d->proceduralMaterial.id.IsNil()) {
        if (std::shared_ptr<render::Material> bake = d->GetProceduralMaterial()) {
            Asset* effectAsset = bake->effect.GetAsset();
            // The effect's revision is recorded once the effect itself is available, so an effect
            // that arrives late still marks the bakes dirty.
            if (effectAsset && bake->GetEffect() && static_cast<std::int64_t>(effectAsset->revision) != mEffectVersion) {
                mEffectVersion = effectAsset->revision;
                mDirty = true;
            }
        }
    }
    mSkyMaterial = d ? render::GetLinkedMaterial(d->material) : nullptr;
    material = mSkyMaterial.get();
    return mSkyMaterial != nullptr;
}

// Returns true when the sky was handled, even if the draw failed, and false when the pass had
// nothing to draw with. "Client/SkyPending" is separate: a disabled pass reports 0, a source that
// can't be resolved reports 1 and returns false, and a procedural sky reports 1 until it has a
// cube to show.
bool SkyRenderPass::Render() {
    // Nothing of an earlier frame stays published: the composite and the god rays read
    // the front end's copy.
    mOutput = SkyOutput{};
    if (GetContext()) {
        render::PostprocessInputs& in = Context().postprocessInputs;
        in.skyCube = render::ResourceHandle{};
        in.skyCubeFrame = ~std::uint64_t{0};
        in.skyCubePublished = false;
    }
    bool pending = false;
    // Declared after pending, so it is destroyed first and still reads a live variable.
    PendingReport report{pending};
    if (!enabled || !RefreshMaterials())
        return false;
    render::SkyAsset* data = Data();
    if (!data)
        return false;
    // From here on each early exit counts as pending until the end of the function works out the
    // real state.
    pending = true;
    if (!ResolveSource())
        return false;
    // Runs after ResolveSource, which may just have set or cleared the sky probe.
    if (render::EnvironmentLighting* env = render::GetEnvironmentLighting())
        env->Update();

    const float rotation = data->yRotationAngle;
    const float exposure = data->exposure;
    // The published cube carries no rotation, tint or exposure, so it can stand for the drawn sky
    // only when these cancel out. Exposure 2 with a tint of 0.5 in each channel is neutral;
    // exposure 1 with a red tint of 0.9 is not.
    const bool neutral = std::fabs(rotation) < 0.001f && std::fabs(exposure * data->tint.x - 1.0f) < 0.001f &&
                         std::fabs(exposure * data->tint.y - 1.0f) < 0.001f &&
                         std::fabs(exposure * data->tint.z - 1.0f) < 0.001f;
    // One cube can be published, so during a fade it is the one with the greater weight: the old
    // cube below half, the new one from half on.
    const SkyBakeTarget* displayed = (mCurrent && mBlendFrom && mBlend < 0.5f) ? mBlendFrom : mCurrent;
    const bool procedural = IsProcedural();
    if (procedural && neutral && displayed && displayed->mTexture.IsValid() && displayed->mFormat == kFormatRGBA8888 &&
        GetContext()) {
        Vec4 a, b;
        GetLook(a, b, false);
        mOutput.cube = displayed->mTexture;
        mOutput.frame = static_cast<std::int64_t>(Context().frameIndex);
        // The two look terms are clamped to 0..1, so the result lies between exp(-1.35), about
        // 0.26, and 1. With a.w = 0.5 and b.x = 0.2 it is exp(-0.375), about 0.69.
        mOutput.attenuation = std::exp(-(0.35f * std::clamp(a.w, 0.0f, 1.0f) + std::clamp(b.x, 0.0f, 1.0f)));
        render::PostprocessInputs& in = Context().postprocessInputs;
        in.skyCube = mOutput.cube;
        in.skyCubeFrame = Context().frameIndex;
        in.skyCubePublished = true;
        in.sunVisibility = mOutput.attenuation;
    }

    const float radians = rotation * kDegToRad;
    mSkyMaterial->SetProperty("yRotationAngleSinCos",
                              render::UniformValue(TVector2<float>(std::sin(radians), std::cos(radians))));
    // A negative variant leaves the sky material's own value alone.
    if (data->shaderVariant >= 0.0f)
        mSkyMaterial->SetProperty("skyVariant", render::UniformValue(data->shaderVariant));
    SetVec4(*mSkyMaterial, "skyTintExposure", Vec4(data->tint.x, data->tint.y, data->tint.z, exposure));

    // Without the cube's vertices the sky is not handled at all (the caller may draw
    // another); a draw that fails is handled and stays pending.
    if (!GetVertexBuffer())
        return false;
    if (!DrawSky())
        return true; // pending stays set: nothing reached the screen
    if (procedural) {
        pending = mCurrent == nullptr;
    } else {
        render::SkyboxTexture* skybox = data->environment.id.IsNil() ? nullptr : data->GetEnvironment();
        pending = skybox == nullptr || !IsReady(skybox->GetTexture());
    }
    return true;
}

// Takes the viewport from the current view, since a bake earlier in the frame has set one of its
// own size. The debug region is closed whether or not the draw succeeded.
bool SkyRenderPass::DrawSky() {
    const render::VertexBuffer* vb = GetVertexBuffer();
    if (!vb || !GetContext())
        return false;
    render::PreRender& ctx = Context();
    ctx.BeginDebugRegion(name);
    const render::ViewRecord& view = ctx.CurrentView();
    TakeViewport(view);
    ctx.SetViewport(viewport);
    const bool drawn = DrawCube(*mSkyMaterial);
    ctx.EndDebugRegion();
    return drawn;
}

// Chooses the cubes for this frame and binds them to the sky material. The procedural path runs in
// a fixed order: restart if dirty, repair and create targets, compare sun and look, advance the
// fade, then preview, middle and full bakes, lighting and binding. Later steps rely on pointers
// the earlier ones have settled.
bool SkyRenderPass::ResolveSource() {
    render::SkyAsset* data = Data();
    if (!data || !mSkyMaterial)
        return false;
    // Without a procedural material the asset's own cubemap is used. The result is true even while
    // that texture is loading; Render reports the wait as pending.
    if (data->proceduralMaterial.id.IsNil()) {
        render::SkyboxTexture* skybox = data->environment.id.IsNil() ? nullptr : data->GetEnvironment();
        if (skybox && IsReady(skybox->GetTexture())) {
            mSkyMaterial->SetTextureResources("skyboxTex", skybox->GetTexture(), skybox->GetSamplerResource());
            if (mDirty)
                ApplyEnvironmentCube(skybox->GetTexture());
        } else if (mDirty) {
            mSkyMaterial->EraseProperty("skyboxTex");
            ClearEnvironment();
        }
        mDirty = false;
        return true;
    }

    const std::int64_t now = NowNanoseconds();
    // Kept in double, since seconds counted from the clock's epoch can be too large for a float to
    // hold frame-sized steps.
    const double nowSeconds = static_cast<double>(now) / 1e9;
    float dt = 0.0f;
    // The first frame after a reset has a step of 0. A long stall counts as a quarter of a second
    // at most, so fades don't leap to their end.
    if (mHaveLast)
        dt = std::clamp(static_cast<float>(static_cast<double>(now - mLastTime) / 1e9), 0.0f, 0.25f);
    mLastTime = now;
    if (mDirty) {
        mDirty = false;
        // This clears progress but not textures; EnsureTarget reuses those whose size and format
        // still match. ResetBakes leaves the displayed cubes alone, so they are dropped separately
        // here.
        ResetBakes();
        mBlendFrom = mCurrent = nullptr;
        mBlend = 1.0f;
        mHaveLast = false;
        mSunVelocity = Vec3(0, 0, 0);
        mEnvSource = nullptr;
        mFramesSinceEnv = kNoEnvYet;
    }
    // Must come before the targets are ensured, because BakeTakesSlices looks at this material to
    // choose their format.
    mBakeMaterial = data->GetProceduralMaterial();
    if (!mBakeMaterial)
        return false;
    // Runs before EnsureTarget, so a broken target is released and put on its retry countdown
    // instead of being taken as usable by its valid handle.
    RecoverFailedTargets();

    const SkyBakeResolutions res = SkyBakeResolutionsFor(
        data->bakeResolution, SkyBakeLimitFromValue(YQLog::Get().GetValue("Dev/SkyBakeMaxResolution", 0.0f)),
        kPhone);
    SkyBakeTarget& preview = mTargets[kPreview];
    const bool previewOk = EnsureTarget(preview, res.preview, kPreviewName);
    const bool middleAOk = EnsureTarget(mTargets[kMiddleA], res.middle, kMiddleName);
    const bool middleBOk = EnsureTarget(mTargets[kMiddleB], res.middle, kMiddleName);
    // A missing target is tolerated while some cube is already shown. The full targets aren't made
    // here but when a full bake is about to start.
    if ((!previewOk || !middleAOk || !middleBOk) && mCurrent == nullptr) {
        ClearEnvironment();
        return false;
    }

    const Vec3 sun = SunDirection();
    Vec4 lookA{}, lookB{};
    GetLook(lookA, lookB, false);

    if (mHaveLast) {
        // After a jump the cube on screen stays, because ResetBakes doesn't touch mCurrent. It
        // does clear mCurrentIsFull, so the next finished middle cube is faded in instead of
        // waiting for a full one.
        if (SkyBakesRestart(mLastSun, sun, SkyLookDistance(lookA, lookB, mLastLookA, mLastLookB))) {
            ResetBakes();
            mSunVelocity = Vec3(0, 0, 0);
        } else if (dt > 0.0f) {
            // Smooths the sun's velocity independently of the frame rate, closing the gap at a
            // rate of 2 per second: a step of 0.016 s moves it by about 3 percent. The full bake
            // uses it to aim ahead.
            const float k = 1.0f - std::exp(-2.0f * dt);
            const Vec3 velocity = (sun - mLastSun) / dt;
            mSunVelocity = mSunVelocity + (velocity - mSunVelocity) * k;
        }
    }
    mLastSun = sun;
    mLastLookA = lookA;
    mLastLookB = lookB;
    mHaveLast = true;

    // Cross-fade progress.
    if (mBlend < 1.0f)
        mBlend = std::min(mBlend + (mBlendDuration > 0.0f ? dt / mBlendDuration : 1.0f), 1.0f);
    // A finished fade lets go of the old cube, which frees its target for another bake. A full
    // cube that was completed during the fade has been waiting in mFullPending and gets its turn
    // now.
    if (mBlend >= 1.0f) {
        mBlendFrom = mCurrent;
        if (mFullPending) {
            if (mCurrent == nullptr || mFullBakeSeconds <= 0.0f) {
                mBlendFrom = mCurrent = mFullPending;
                mBlend = 1.0f;
            } else if (mFullPending != mCurrent) {
                mBlendFrom = mCurrent;
                mBlend = 0.0f;
                // The fade lasts as long as a full bake is expected to take, so under a steadily
                // moving sun one fade ends roughly when the next cube is ready.
                mBlendDuration = mFullBakeSeconds;
                mCurrent = mFullPending;
            }
            mFullPending = nullptr;
        }
    }

    // Preview: one slice per face, a few faces a frame, until the first cube is shown.
    preview.mSlices = {1, 1, 1, 1, 1, 1};
    if (mCurrent == nullptr && !preview.mDone) {
        // Sun and look are fixed with the first face; otherwise a preview spread over several
        // frames would show seams between its faces.
        if (mPreviewFacesBaked == 0) {
            preview.mBakeSun = sun;
            preview.mBakeLookA = lookA;
            preview.mBakeLookB = lookB;
        }
        const std::int32_t perFrame = SkyPreviewFacesPerFrame(
            SkyBakeLimitFromValue(YQLog::Get().GetValue("Dev/SkyBakeFacesPerFrame", 0.0f)), kPhone);
        const std::int32_t faces = std::min(perFrame, 6 - mPreviewFacesBaked);
        const std::int32_t before = mPreviewFacesBaked;
        for (std::int32_t n = 0; n < faces; ++n) {
            const std::int32_t face = mPreviewNextFace;
            // With one slice per face the face number is also the slice number. If the target
            // isn't ready the loop stops, and the same face is tried again next frame.
            if (!BakeSlices(preview, preview.mBakeSun, preview.mBakeLookA, preview.mBakeLookB, 0.0f, face, 1))
                break;
            mPreviewFaceMask = static_cast<std::uint8_t>(mPreviewFaceMask | (1u << face));
            // The next face wraps around and isn't reset by ResetBakes, so a preview may start at
            // any face; six in a row still cover the whole cube.
            mPreviewNextFace = (face + 1) % 6;
            mPreviewFacesBaked = std::min(mPreviewFacesBaked + 1, 6);
        }
        // Logged once per preview, when its first faces have been baked.
        if (before == 0 && mPreviewFacesBaked > 0)
            YQ_LOG_INFO("SkyRenderPass: baking the procedural sky - preview {} px, {} face(s) a frame; middle {} px; "
                        "full {} px (asset {})",
                        preview.mResolution, perFrame, res.middle, res.full, data->bakeResolution);
        if (mPreviewFacesBaked >= 6) {
            preview.mDone = true;
            preview.mBakedSun = preview.mBakeSun;
            preview.mBakedLookA = preview.mBakeLookA;
            preview.mBakedLookB = preview.mBakeLookB;
            mBlendFrom = mCurrent = &preview;
            mBlend = 1.0f;
        }
    }

    const float budget = YQLog::Get().GetValue("Dev/Sky/BakeBudgetMs", kPhone ? 1.0f : 2.5f);
    const std::int32_t envInterval = kPhone ? 240 : 40;
    // In radians: 3 degrees on phones, half a degree elsewhere.
    const float tolerance = kPhone ? 0.05235988f : 0.00872665f;
    // Until a middle bake has completed, desktop spends twice the budget on it, 5 ms instead of
    // 2.5 by default, which shortens the time the preview is on screen.
    const float middleBudget = (mLastMiddle != nullptr || kPhone) ? budget : 2.0f * budget;
    // Clamped as EnsureTarget does it; a raw size below 16 would never match a target's
    // mResolution.
    const std::int32_t middleSize = SkyClampResolution(res.middle);

    // Targets that must not be baked into: those on screen, being baked or waiting to be shown,
    // and the lighting's source while its wait is running.
    const auto busy = [&](const SkyBakeTarget* t) {
        return t == mBlendFrom || t == mCurrent || t == mFullBaking || t == mFullPending || t == mMiddleBaking ||
               (t == mEnvSource && mFramesSinceEnv < kEnvWaitFrames);
    };

    // Middle bake start.
    if (mMiddleBaking == nullptr) {
        // Compares with the values the last middle cube was baked from, not with the last frame,
        // so slow drift adds up until it passes the tolerance. A still sky starts no further
        // bakes.
        const bool unchanged = mLastMiddle && SkyAngleBetween(mLastMiddle->mBakedSun, sun) <= tolerance &&
                               SkyLookDistance(lookA, lookB, mLastMiddle->mBakedLookA, mLastMiddle->mBakedLookB) <=
                                   0.002f;
        if (!unchanged) {
            for (int i : {kMiddleA, kMiddleB}) {
                SkyBakeTarget& t = mTargets[static_cast<std::size_t>(i)];
                // The latest middle cube is kept as a lighting source, so the two targets take
                // turns. If the other one is busy, no bake starts and the test is repeated next
                // frame.
                if (&t == mLastMiddle || busy(&t) || !t.mTexture.IsValid() || t.mResolution != middleSize)
                    continue;
                StartBake(t, sun, lookA, lookB, middleBudget, nowSeconds);
                mMiddleBaking = &t;
                break;
            }
        }
    }
    // Middle bake step.
    float left = budget;
    if (mMiddleBaking) {
        SkyBakeTarget* t = mMiddleBaking;
        // The middle bake is paid first and the full bake gets the rest. During the doubled first
        // bake the rest is usually negative, so the full bake waits.
        left = budget - ContinueBake(*t, middleBudget);
        if (t->mNextSlice < 0) {
            mLastMiddle = t;
            mMiddleBaking = nullptr;
            // Once a full cube is shown, middle cubes serve the lighting alone and don't replace
            // the sharper picture.
            if (!mCurrentIsFull) {
                if (mCurrent == nullptr) {
                    mBlendFrom = mCurrent = t;
                    mBlend = 1.0f;
                } else if (t != mCurrent) {
                    FadeTo(t, 0.35f);
                }
            }
        }
    }

    // Full bake from where the sun will be when it ends.
    const float lead = std::min(2.0f * mFullBakeSeconds, 60.0f);
    Vec3 predicted = sun + mSunVelocity * lead;
    const float predictedLength = predicted.Length();
    // Moving along a straight line leaves the unit sphere, so the direction is normalised again; a
    // zero length is divided by 1 instead.
    predicted = predicted / (predictedLength > 0.0f ? predictedLength : 1.0f);
    // A full bake waits for a middle cube and for an empty pending slot, so one finished full cube
    // at most is ever waiting.
    if (mFullBaking == nullptr && mFullPending == nullptr && mLastMiddle != nullptr) {
        const bool unchanged = mLastFull && SkyAngleBetween(mLastFull->mBakedSun, predicted) <= 0.00872665f &&
                               SkyLookDistance(lookA, lookB, mLastFull->mBakedLookA, mLastFull->mBakedLookB) <= 0.002f;
        if (!unchanged) {
            for (int i : {kFullA, kFullB, kFullC}) {
                SkyBakeTarget& t = mTargets[static_cast<std::size_t>(i)];
                // Three targets allow one bake while two cubes are cross-fading. EnsureTarget
                // stands last so that textures are made, and retry countdowns advanced, just for a
                // target that is otherwise free.
                if (&t == mLastFull || busy(&t) || !EnsureTarget(t, res.full, kFullName))
                    continue;
                StartBake(t, predicted, lookA, lookB, budget, nowSeconds);
                mFullBaking = &t;
                break;
            }
        }
    }
    // Any positive remainder buys at least one slice, since SkyPlanSlices takes the first
    // regardless of cost. A frame with both bakes running can therefore cost close to two budgets.
    if (mFullBaking && left > 0.0f) {
        SkyBakeTarget* t = mFullBaking;
        ContinueBake(*t, left);
        if (t->mNextSlice < 0) {
            mFullBaking = nullptr;
            const float took = static_cast<float>(nowSeconds - t->mStartTime);
            // Moves halfway to the newest elapsed time: 4 s before and 8 s now gives 6 s. The
            // lower bound keeps the following fades from becoming hard cuts.
            mFullBakeSeconds = std::clamp(mFullBakeSeconds + (took - mFullBakeSeconds) * 0.5f, 0.5f, 30.0f);
            mLastFull = t;
            // A full cube replacing another waits for a running fade to end, while the first full
            // cube fades in over one second straight away.
            if (mCurrentIsFull) {
                if (mBlend >= 1.0f)
                    SwitchTo(t, mFullBakeSeconds);
                else
                    mFullPending = t;
            } else {
                if (mCurrent == nullptr) {
                    mBlendFrom = mCurrent = t;
                    mBlend = 1.0f;
                } else {
                    FadeTo(t, 1.0f);
                }
                mCurrentIsFull = true;
            }
        }
    }

    // Environment lighting from the middle (or preview) cube, never the full one.
    SkyBakeTarget* source = mLastMiddle ? mLastMiddle : (preview.mDone ? &preview : nullptr);
    // Stops counting at the interval; the larger kNoEnvYet value is left as it is and passes the
    // next test at once.
    if (mFramesSinceEnv < envInterval)
        ++mFramesSinceEnv;
    // The lighting is updated no more than once per interval, and only if the source or what it
    // was baked from has changed enough. The baked values are remembered for that comparison.
    if (source && mFramesSinceEnv >= envInterval &&
        (source != mEnvSource || SkyAngleBetween(source->mBakedSun, mEnvSun) > tolerance ||
         SkyLookDistance(source->mBakedLookA, source->mBakedLookB, mEnvLookA, mEnvLookB) > 0.002f)) {
        ApplyEnvironment(*source);
        mEnvSource = source;
        mEnvSun = source->mBakedSun;
        mEnvLookA = source->mBakedLookA;
        mEnvLookB = source->mBakedLookB;
        mFramesSinceEnv = 0;
    }

    // Drawing set-up.
    if (mCurrent == nullptr && !mSkyMaterial->HasProperty("uVsSun"))
        return false;
    // Before the first cube is complete the preview texture is bound anyway, and the w of "uVsSun"
    // below is 0 to mark that there is no cube to show yet.
    const SkyBakeTarget* shown = mCurrent ? mCurrent : &preview;
    const SkyBakeTarget* from = mBlendFrom ? mBlendFrom : shown;
    // A material without this property can't mix two cubes and switches to the new one at once.
    if (mSkyMaterial->HasProperty("uVsBlend")) {
        mSkyMaterial->SetTextureResources("skyboxTex", from->mTexture, mSampler);
        mSkyMaterial->SetTextureResources("skyboxTexB", shown->mTexture, mSampler);
        SetVec4(*mSkyMaterial, "uVsBlend", Vec4(from == shown ? 0.0f : mBlend, 0, 0, 0));
    } else {
        mSkyMaterial->SetTextureResources("skyboxTex", shown->mTexture, mSampler);
    }
    SetVec4(*mSkyMaterial, "uVsSun", Vec4(sun.x, sun.y, sun.z, mCurrent ? 1.0f : 0.0f));
    if (mLookOverride) {
        SetVec4(*mSkyMaterial, "uVsLookA", lookA);
        SetVec4(*mSkyMaterial, "uVsLookB", lookB);
    } else {
        // An override from an earlier frame would otherwise stay in the sky material after being
        // turned off.
        mSkyMaterial->EraseProperty("uVsLookA");
        mSkyMaterial->EraseProperty("uVsLookB");
    }
    return true;
}

// Starts a fade even if another is running. Two cubes can be mixed, so the one with the greater
// weight becomes the start: at 0.7 the current cube is kept, at 0.3 the older one, and the other
// is dropped from the display.
void SkyRenderPass::FadeTo(SkyBakeTarget* target, float duration) {
    mBlendFrom = mBlend >= 0.5f ? mCurrent : mBlendFrom;
    mCurrent = target;
    mBlend = 0.0f;
    mBlendDuration = duration;
}

// Cuts straight to the target when nothing is shown or no time is given, and does nothing if it is
// already current.
void SkyRenderPass::SwitchTo(SkyBakeTarget* target, float duration) {
    if (mCurrent == nullptr || duration <= 0.0f) {
        mBlendFrom = target;
        mBlend = 1.0f;
        mCurrent = target;
    } else if (target != mCurrent) {
        FadeTo(target, duration);
    }
}

// The scene's sun comes from the shared settings, otherwise from the asset's own angles, all in
// degrees. Without an asset the sun stands straight overhead.
TVector3<float> SkyRenderPass::SunDirection() const {
    const render::SkyAsset* d = Data();
    if (d && d->followSceneSun)
        return SkySunDirection(YQLog::Get().GetValue("Dev/SunAzimuth", 0.0f),
                               YQLog::Get().GetValue("Dev/SunAltitude", 0.0f));
    return d ? SkySunDirection(d->sunAzimuth, d->sunAltitude) : Vec3(0, 1, 0);
}

// Finds targets whose texture or any face has failed or been freed, and takes them out of use.
// Every pointer to such a target is redirected or cleared before ReleaseTarget empties it.
void SkyRenderPass::RecoverFailedTargets() {
    const auto failed = [&](const ResourceHandle& h) {
        // A handle that was never made is not a failure; EnsureTarget creates it.
        if (!h.IsValid())
            return false;
        const ResourceState s = StateOf(h);
        return s == ResourceState::Failed || s == ResourceState::Free;
    };
    for (SkyBakeTarget& t : mTargets) {
        if (!t.mTexture.IsValid())
            continue;
        bool bad = failed(t.mTexture);
        for (const ResourceHandle& f : t.mFaces)
            bad = bad || failed(f);
        if (!bad)
            continue;
        if (&t == mBlendFrom && &t != mCurrent) {
            mBlendFrom = mCurrent;
            mBlend = 1.0f;
        } else if (&t == mCurrent) {
            // If the current cube is lost, the display falls back to the one it was fading from,
            // or to nothing if they are the same.
            SkyBakeTarget* previous = mBlendFrom != &t ? mBlendFrom : nullptr;
            mCurrent = mBlendFrom = previous;
            mBlend = 1.0f;
        }
        // The fallback may be a middle cube, in which case the next finished middle cube may be
        // shown again.
        mCurrentIsFull = IsFull(mCurrent);
        for (SkyBakeTarget** ref : {&mFullBaking, &mFullPending, &mLastFull, &mMiddleBaking, &mLastMiddle})
            if (*ref == &t)
                *ref = nullptr;
        ReleaseTarget(t);
        // ReleaseTarget leaves the failure count alone. It starts at 0 for the delay, so a third
        // failure in a row waits 30 * 4 = 120 frames. BakeSlices sets the count back to 0 once the
        // target is ready.
        const std::int32_t previousFailures = t.mFailures;
        t.mFailures += 1;
        t.mRetryCountdown = SkyRetryCountdown(previousFailures);
        YQ_LOG_WARN("SkyRenderPass: {} failed to create ({} in a row); creating it again in {} frames", t.mName,
                    t.mFailures, t.mRetryCountdown);
    }
}

// Makes the target fit the wanted size and format, reusing it if it already does and otherwise
// releasing and rebuilding it. True means the handles are valid, not that the GPU objects are
// ready; BakeSlices checks that.
bool SkyRenderPass::EnsureTarget(SkyBakeTarget& t, std::int32_t size, const char* targetName) {
    const std::int32_t r = SkyClampResolution(size);
    const std::int32_t f = BakeTakesSlices() ? kFormatRGBA8888 : kFormatRGBA32f;
    if (t.mTexture.IsValid() && t.mFaces[0].IsValid() && t.mResolution == r && t.mFormat == f)
        return true;
    // Each call counts as one frame of the delay, so it should be made no more than once a frame
    // per target.
    if (!t.mTexture.IsValid() && t.mRetryCountdown > 0) {
        --t.mRetryCountdown;
        return false;
    }
    ReleaseTarget(t);
    if (GetContext() == nullptr)
        return false;
    render::PreRender& ctx = Context();
    // One sampler serves all targets and is made on first need. Clamping to the edge keeps
    // filtering from wrapping to the opposite side of a face.
    if (!mSampler.IsValid()) {
        render::SamplerCreateRecord s;
        s.desc.wrappingModeS = s.desc.wrappingModeT = s.desc.wrappingModeR = render::TextureWrap::ClampToEdge;
        s.desc.filtering = render::TextureFiltering::Linear;
        s.desc.maxAnisotropy = 1.0f;
        s.desc.compareEnable = false;
        s.desc.compareOp = render::CompareFunc::Always;
        s.desc.borderColor = render::SamplerBorderColor::BlackTransparentFloat;
        s.name = "SkyAsset procedural cubemap sampler";
        mSampler = ctx.CreateSampler(std::move(s));
        if (!mSampler.IsValid())
            return false;
    }
    render::TextureCreateRecord tr;
    tr.desc.type = render::TextureType::TextureCube;
    tr.desc.format = static_cast<PixelFormat>(f);
    tr.desc.usage = render::ResourceUsage::Static;
    tr.desc.usageBits = kBakeTextureUsage;
    tr.desc.width = static_cast<std::uint32_t>(r);
    tr.desc.height = static_cast<std::uint32_t>(r);
    tr.desc.depth = 1;
    tr.desc.layers = 6;
    tr.desc.mipLevels = 1;
    tr.name = targetName;
    t.mTexture = ctx.CreateTexture(std::move(tr));
    bool all = t.mTexture.IsValid();
    for (std::uint32_t i = 0; all && i < 6; ++i) {
        render::RenderTargetViewsRecord rt;
        rt.width = rt.height = static_cast<std::uint32_t>(r);
        // Face target i draws into layer i of the cube, matching entry i of kCubeFaces.
        rt.entries.push_back(render::AttachmentDesc{render::RTAttachmentColor0, t.mTexture.GetKey(), 0, i});
        rt.textures.push_back(t.mTexture);
        rt.name = targetName;
        t.mFaces[i] = ctx.CreateRenderTargetResource(std::move(rt));
        all = t.mFaces[i].IsValid();
    }
    // A partly made target is useless, so everything is released; size, format and name are
    // recorded only after full success.
    if (!all) {
        ReleaseTarget(t);
        return false;
    }
    t.mResolution = r;
    t.mFormat = f;
    t.mName = targetName;
    return true;
}

// Frees the GPU objects and ends any bake, but leaves the failure count, retry countdown and name
// for RecoverFailedTargets. It doesn't clear mCurrent, mBlendFrom or the bake pointers; the caller
// must see to those.
void SkyRenderPass::ReleaseTarget(SkyBakeTarget& t) {
    for (std::size_t i = 0; i < 6; ++i) {
        t.mFaceViews[i] = render::RenderTargetView{};
        t.mFaces[i].Reset();
    }
    t.mTexture.Reset();
    t.mResolution = 0;
    t.mDone = false;
    t.mNextSlice = -1;
    if (mEnvSource == &t)
        mEnvSource = nullptr;
    // The preview's faces are gone with its texture, so its progress goes back to zero.
    if (&t == &mTargets[kPreview]) {
        mPreviewNextFace = 0;
        mPreviewFacesBaked = 0;
        mPreviewFaceMask = 0;
    }
}

// Forgets all bake progress and results while keeping the textures, the displayed cubes and the
// measured bake time.
void SkyRenderPass::ResetBakes() {
    for (SkyBakeTarget& t : mTargets) {
        t.mDone = false;
        t.mNextSlice = -1;
    }
    mPreviewFacesBaked = 0;
    mFullBaking = mFullPending = mLastFull = mMiddleBaking = mLastMiddle = nullptr;
    mCurrentIsFull = false;
}

// Also releases the textures and the sampler and clears the display and lighting state, so the
// next procedural frame begins with a new preview.
void SkyRenderPass::ResetAll() {
    ResetBakes();
    for (SkyBakeTarget& t : mTargets)
        ReleaseTarget(t);
    mSampler.Reset();
    mBlend = 1.0f;
    mBlendFrom = mCurrent = nullptr;
    mSunVelocity = Vec3(0, 0, 0);
    mHaveLast = false;
    mEnvSource = nullptr;
    mFramesSinceEnv = kNoEnvYet;
}

// The slice counts and the sun and look are fixed for the whole bake. Working them out again
// midway would change what a slice number means and leave the faces mismatched.
void SkyRenderPass::StartBake(SkyBakeTarget& t, const Vec3& sun, const Vec4& lookA, const Vec4& lookB, float budget,
                              double nowSeconds) {
    t.mSlices = SkySliceCounts(t.mResolution, lookA.y, budget, BakeTakesSlices());
    t.mNextSlice = 0;
    t.mDone = false;
    t.mBakeSun = sun;
    t.mBakeLookA = lookA;
    t.mBakeLookB = lookB;
    t.mStartTime = nowSeconds;
}

// Runs the next slices that fit and returns their estimated cost. If the target isn't ready it
// returns 0 and keeps its place, so the same slices are tried next frame.
float SkyRenderPass::ContinueBake(SkyBakeTarget& t, float budget) {
    if (t.mNextSlice < 0)
        return 0.0f;
    std::int32_t total = 0;
    for (std::int32_t n : t.mSlices)
        total += n;
    const SkySliceRun run = SkyPlanSlices(t.mSlices, t.mNextSlice, t.mResolution, t.mBakeLookA.y, budget);
    if (!BakeSlices(t, t.mBakeSun, t.mBakeLookA, t.mBakeLookB, 1.0f, t.mNextSlice, run.count))
        return 0.0f;
    t.mNextSlice += run.count;
    // The baked values change only when the cube is complete, so comparisons never see a
    // half-finished state. A next slice of -1 tells the caller that the bake has ended.
    if (t.mNextSlice >= total) {
        t.mBakedSun = t.mBakeSun;
        t.mBakedLookA = t.mBakeLookA;
        t.mBakedLookB = t.mBakeLookB;
        t.mNextSlice = -1;
        t.mDone = true;
    }
    return run.spentMs;
}

// Draws slices first to first + count into their faces. The texture and all six faces must be
// ready before anything is drawn. On false some slices may have been drawn already; callers don't
// advance past the failed run and repeat it.
bool SkyRenderPass::BakeSlices(SkyBakeTarget& t, const Vec3& sun, const Vec4& lookA, const Vec4& lookB, float x,
                               std::int32_t first, std::int32_t count) {
    if (!Data() || !mBakeMaterial || !GetContext() || !IsReady(t.mTexture))
        return false;
    for (const ResourceHandle& f : t.mFaces)
        if (!IsReady(f))
            return false;
    const render::VertexBuffer* vb = GetVertexBuffer();
    if (!vb)
        return false;
    t.mFailures = 0;
    SetBakeProperties(sun, lookA, lookB, x);
    const Mat4f projection = BakeProjection();
    render::PreRender& ctx = Context();
    // The bake happens in the middle of a frame, so the render target in use is remembered and put
    // back on every path out of the loop.
    render::RenderTargetView* remembered = ctx.currentTargetView;
    ctx.BeginDebugRegion("SkyAsset procedural bake");
    bool ok = true;
    for (std::int32_t k = first; k < first + count; ++k) {
        const auto [face, slice] = SkySliceFace(t.mSlices, k);
        if (face >= 6)
            break;
        const std::size_t i = static_cast<std::size_t>(face);
        // A face target still being made may not have been describable before.
        if (t.mFaceViews[i].IsEmpty())
            t.mFaceViews[i] = ctx.CreateRenderTargetViews(t.mFaces[i]);
        // Leaves the loop instead of returning, so that the render target and debug region below
        // are still restored.
        if (t.mFaceViews[i].IsEmpty() || !ctx.SetRenderTarget(&t.mFaceViews[i])) {
            ok = false;
            break;
        }
        render::ViewportState vp;
        // The viewport covers the whole face even for a single slice; which part is drawn is left
        // to the material through "uVsBake".
        vp.width = vp.height = t.mResolution;
        ctx.SetViewport(vp);
        const Mat4f view = Mat4f::LookAt(Vec3(0, 0, 0), kCubeFaces[i].direction, kCubeFaces[i].up);
        // With row vectors the view comes first, then the projection.
        mBakeMaterial->SetProperty("cubeFaceView", render::UniformValue(view * projection));
        // Holds the mode (0 for the preview, 1 for the other bakes), the face's slice count and
        // the slice. The sixth of 84 slices in a full bake gives 1, 84, 5, 0.
        SetVec4(*mBakeMaterial, "uVsBake",
                Vec4(x, static_cast<float>(t.mSlices[i]), static_cast<float>(slice), 0.0f));
        if (!DrawCube(*mBakeMaterial)) {
            ok = false;
            break;
        }
    }
    ctx.SetRenderTarget(remembered);
    ctx.EndDebugRegion();
    return ok;
}

// Sets what all slices of a run have in common. It uses the asset and the bake material unchecked,
// so it must follow the tests at the top of BakeSlices.
void SkyRenderPass::SetBakeProperties(const Vec3& sun, const Vec4& lookA, const Vec4& lookB, float x) {
    const render::SkyAsset* d = Data();
    render::Material& m = *mBakeMaterial;
    m.SetProperty("uSunPos", render::UniformValue(sun));
    SetVec4(m, "params", Vec4(d->cloudScale, d->cloudOffset, d->cloudSlope, SkyDayFactor(sun)));
    SetVec4(m, "RayleighMieCoeff", Vec4(d->rayleighCoeff.x, d->rayleighCoeff.y, d->rayleighCoeff.z, d->mieCoeff));
    SetVec4(m, "uVsLookA", lookA);
    SetVec4(m, "uVsLookB", lookB);
    // Starts with one slice, number 0; the loop in BakeSlices replaces this for each slice it
    // draws.
    SetVec4(m, "uVsBake", Vec4(x, 1.0f, 0.0f, 0.0f));
}

} // namespace yq::scene
