#pragma once
// The sky pass's bake planning: what the procedural sky bakes at which resolution, how a
// bake is cut into face slices under a per-frame budget of estimated GPU milliseconds,
// how long a failed target waits before it is made again, where the sun stands and when
// it has moved far enough to start the bakes again. The pass itself (targets, material
// properties, drawing) builds on these; they are pure so they can be checked alone.

#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"
#include "Render/Backend/Common/ResourceHandle.h"
#include "Render/PreRender/RenderObject.h"
#include "Render/RenderTargetView.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace yq {
class Asset;
}

namespace yq::render {
class Material;
class SkyAsset;
class VertexBuffer;
} // namespace yq::render

namespace yq::scene {

// The cube the sky is drawn on: twelve triangles with corners at plus or minus 1.
extern const std::array<TVector3<float>, 36> kSkyCubeVertices;

struct SkyBakeResolutions {
    std::int32_t full = 0;
    std::int32_t middle = 0;
    std::int32_t preview = 0;
};
// From the asset's bake resolution and the "sky-bake-max-resolution" cap (below 1: no
// cap). Targets clamp what they make to 16..2048 (SkyClampResolution).
SkyBakeResolutions SkyBakeResolutionsFor(std::int32_t bakeResolution, std::int32_t maxResolution, bool phone);
std::int32_t SkyClampResolution(std::int32_t size);

// Estimated milliseconds of one face (0 +X .. 5 -Z) at resolution r with look A's y.
float SkyFaceCost(int face, std::int32_t resolution, float lookAy);
// Slices per face: 1 each, or, when the bake material takes slices, enough that one slice
// stays within the budget (at least 0.1 ms assumed).
std::array<std::int32_t, 6> SkySliceCounts(std::int32_t resolution, float lookAy, float budgetMs, bool slicedBake);

struct SkySliceRun {
    std::int32_t count = 0; // slices to bake this frame, from the next one
    float spentMs = 0.0f;
};
// The slices of a bake to take this frame: from `nextSlice`, at most 12, while the
// estimated cost stays within the budget; the first is always taken.
SkySliceRun SkyPlanSlices(const std::array<std::int32_t, 6>& slices, std::int32_t nextSlice, std::int32_t resolution,
                          float lookAy, float budgetMs);
// Face and slice within the face of slice k; face 6 when k lies beyond the last face.
std::pair<int, std::int32_t> SkySliceFace(const std::array<std::int32_t, 6>& slices, std::int32_t k);

// Frames a target waits before it is made again after its failure number `failures`
// (the count before this failure): 30, 60, 120 ... capped at 1800.
std::int32_t SkyRetryCountdown(std::int32_t previousFailures);
// Preview faces baked a frame from "sky-bake-faces-per-frame" (0: all six, 1 on phones).
std::int32_t SkyPreviewFacesPerFrame(std::int32_t option, bool phone);
// A bake limit as the pass reads it from its named value ("Dev/SkyBakeMaxResolution",
// "Dev/SkyBakeFacesPerFrame"). Scripts may write those values, so anything that is not a
// finite number counts as 0 (no limit) and the rest is held to 0..65536 before it becomes
// an integer.
std::int32_t SkyBakeLimitFromValue(float value);

// Unit direction toward the sun from azimuth and altitude in degrees.
TVector3<float> SkySunDirection(float azimuthDeg, float altitudeDeg);
// The largest absolute difference over the eight components of two looks.
float SkyLookDistance(const TVector4<float>& a1, const TVector4<float>& b1, const TVector4<float>& a2,
                      const TVector4<float>& b2);
// Angle in radians between two directions (not necessarily unit length).
float SkyAngleBetween(const TVector3<float>& a, const TVector3<float>& b);
// The bakes start again when the sun turns by more than 2 degrees or the look changes
// by more than 0.1 between frames.
bool SkyBakesRestart(const TVector3<float>& lastSun, const TVector3<float>& sun, float lookDistance);
// The "day" term of the bake: -0.1 with the sun at or below the horizon, 1 from 10 degrees.
float SkyDayFactor(const TVector3<float>& sun);

// The sky's asset id: a scene that shows a sky and was given none draws this one.
inline constexpr const char* kDefaultSkyAssetId = "6d57f51c7da74995b44aca9902efd7be";
inline constexpr std::uint16_t kSkyAssetTypeId = 915;

// One cube map a procedural sky is baked into, with a render target per face.
struct SkyBakeTarget {
    render::ResourceHandle mTexture;
    std::array<render::ResourceHandle, 6> mFaces;
    std::array<render::RenderTargetView, 6> mFaceViews;
    std::int32_t mResolution = 0;
    bool mDone = false;
    std::int32_t mNextSlice = -1;
    std::array<std::int32_t, 6> mSlices{};
    TVector3<float> mBakeSun{0.0f, 1.0f, 0.0f};
    TVector4<float> mBakeLookA{};
    TVector4<float> mBakeLookB{};
    double mStartTime = 0.0;
    TVector3<float> mBakedSun{0.0f, 1.0f, 0.0f};
    TVector4<float> mBakedLookA{};
    TVector4<float> mBakedLookB{};
    std::int32_t mFormat = 2; // PixelFormat: RGBA8888, or RGBA32f (22) for an unsliced bake
    const char* mName = "";
    std::int32_t mFailures = 0;
    std::int32_t mRetryCountdown = 0;
};

// The displayed sky cube as the post-processing composite reads it: valid only in the
// frame it was published in.
struct SkyOutput {
    render::ResourceHandle cube;
    std::int64_t frame = -1;
    float attenuation = 1.0f;
};

// The scene's sky: a cube drawn around the camera with the sky asset's material. A
// static sky binds the asset's environment cube map; a procedural one is baked on the
// GPU a few face slices a frame (preview, then middle, then full resolution), cross-
// fading between bakes while the sun moves and feeding the environment lighting. Runs
// on the thread that records the frame.
class SkyRenderPass : public render::RenderObject {
public:
    enum TargetIndex : int { kPreview = 0, kMiddleA, kMiddleB, kFullA, kFullB, kFullC, kTargetCount };

    SkyRenderPass();
    explicit SkyRenderPass(render::PreRender& context);
    ~SkyRenderPass() override;

    // Takes a sky asset as the source and starts over; true when a sky material is at hand.
    bool SetSource(std::shared_ptr<Asset> asset);
    // The scene's look for this frame (it calls this every frame before Render).
    void SetLookOverride(bool enabled, const TVector4<float>& lookA, const TVector4<float>& lookB);
    // The override unless `force`, else the bake material's own "uVsLookA"/"uVsLookB";
    // false (outputs untouched) when neither is there.
    bool GetLook(TVector4<float>& lookA, TVector4<float>& lookB, bool force);
    // The frame's work: resolve, bake, draw. False when nothing could be drawn.
    bool Render() override;
    // Drops the asset, the materials and every GPU resource; "Client/SkyPending" is 0.
    void Release();
    const render::VertexBuffer* GetVertexBuffer() override;
    std::uint64_t GetMemoryUsage() const override;

    const SkyOutput& GetOutput() const { return mOutput; }
    const std::shared_ptr<Asset>& GetAsset() const { return mAsset; }
    // Inspection (tools, tests): a target by index, and which targets the display uses
    // (-1: none).
    const SkyBakeTarget& GetTarget(int index) const { return mTargets[static_cast<std::size_t>(index)]; }
    int CurrentTarget() const { return IndexOf(mCurrent); }
    int BlendFromTarget() const { return IndexOf(mBlendFrom); }
    int FullBakingTarget() const { return IndexOf(mFullBaking); }
    int MiddleBakingTarget() const { return IndexOf(mMiddleBaking); }
    int LastMiddleTarget() const { return IndexOf(mLastMiddle); }
    int LastFullTarget() const { return IndexOf(mLastFull); }
    float GetBlend() const { return mBlend; }
    float GetBlendDuration() const { return mBlendDuration; }
    float GetFullBakeSeconds() const { return mFullBakeSeconds; }
    int GetPreviewFacesBaked() const { return mPreviewFacesBaked; }
    std::uint8_t GetPreviewFaceMask() const { return mPreviewFaceMask; }

protected:
    // The steady clock in nanoseconds; a test clock replaces it.
    virtual std::int64_t NowNanoseconds() const;
    // The renderer's state of a resource; a test replaces it to make resources fail.
    virtual render::ResourceState StateOf(const render::ResourceHandle& handle) const;
    // Records one draw of the cube with a material into the current target; a test
    // replaces it where no back end can draw.
    virtual bool DrawCube(render::Material& material);

private:
    using Vec3 = TVector3<float>;
    using Vec4 = TVector4<float>;

    render::SkyAsset* Data() const;
    bool IsProcedural() const;
    bool RefreshMaterials();
    bool ResolveSource();
    void RecoverFailedTargets();
    bool EnsureTarget(SkyBakeTarget& target, std::int32_t size, const char* targetName);
    void ReleaseTarget(SkyBakeTarget& target);
    void ResetBakes();
    void ResetAll();
    void StartBake(SkyBakeTarget& target, const Vec3& sun, const Vec4& lookA, const Vec4& lookB, float budget,
                   double nowSeconds);
    float ContinueBake(SkyBakeTarget& target, float budget);
    bool BakeSlices(SkyBakeTarget& target, const Vec3& sun, const Vec4& lookA, const Vec4& lookB, float x,
                    std::int32_t first, std::int32_t count);
    void SetBakeProperties(const Vec3& sun, const Vec4& lookA, const Vec4& lookB, float x);
    Vec3 SunDirection() const;
    void ApplyEnvironment(const SkyBakeTarget& target);
    void ApplyEnvironmentCube(const render::ResourceHandle& cube);
    void ClearEnvironment();
    void SwitchTo(SkyBakeTarget* target, float duration);
    void FadeTo(SkyBakeTarget* target, float duration);
    bool BakeTakesSlices() const;
    bool IsReady(const render::ResourceHandle& handle) const;
    void RemoveSkyTextures();
    bool DrawSky();
    int IndexOf(const SkyBakeTarget* target) const;
    bool IsFull(const SkyBakeTarget* target) const;

    std::shared_ptr<render::Material> mSkyMaterial;
    std::shared_ptr<Asset> mAsset;
    std::unique_ptr<render::VertexBuffer> mVertexBuffer;
    std::shared_ptr<render::Material> mBakeMaterial;
    render::ResourceHandle mSampler;
    std::array<SkyBakeTarget, kTargetCount> mTargets;
    std::int64_t mAssetVersion = -1;
    std::int32_t mPreviewNextFace = 0;
    std::int32_t mPreviewFacesBaked = 0;
    std::uint8_t mPreviewFaceMask = 0;
    bool mDirty = true;
    std::int64_t mEffectVersion = -1;
    bool mVertexBufferBuilt = false;
    SkyBakeTarget* mBlendFrom = nullptr;
    SkyBakeTarget* mCurrent = nullptr;
    float mBlend = 1.0f;
    float mBlendDuration = 1.0f;
    bool mCurrentIsFull = false;
    SkyBakeTarget* mFullBaking = nullptr;
    SkyBakeTarget* mFullPending = nullptr;
    SkyBakeTarget* mLastFull = nullptr;
    SkyBakeTarget* mMiddleBaking = nullptr;
    SkyBakeTarget* mLastMiddle = nullptr;
    float mFullBakeSeconds = 6.0f;
    std::int64_t mLastTime = 0;
    bool mHaveLast = false;
    Vec3 mLastSun{0.0f, 1.0f, 0.0f};
    Vec4 mLastLookA{}, mLastLookB{};
    Vec3 mSunVelocity{0.0f, 0.0f, 0.0f};
    bool mLookOverride = false;
    Vec4 mOverrideLookA{}, mOverrideLookB{};
    SkyBakeTarget* mEnvSource = nullptr;
    Vec3 mEnvSun{0.0f, 1.0f, 0.0f};
    Vec4 mEnvLookA{}, mEnvLookB{};
    std::int32_t mFramesSinceEnv = 1048576;
    SkyOutput mOutput;
};

} // namespace yq::scene
