#pragma once
// The GPU mesh of one window draw list. The draw list's parallel streams become
// 44-byte interleaved vertices only when the list's generation numbers change; the
// mesh then draws either in one batched window submission (the back end's programs,
// built from the renderer's own copies of the stock UI shaders) or command by command
// with the two UI materials, passing each command's clip record as "uiClipData".
// Anything the batched path cannot take falls back to the per-command path.
//
// Meshes are owned by one process-wide list (the application releases it at
// shutdown); a draw list keeps a plain pointer to its mesh and releases it when the
// list goes, and the mesh forgets its list when it goes first.
//
// Index: vertex and clip array; UIMeshObject; the process-wide list.

#include "Core/Script/Math/TVector4.h"
#include "MUI/UIDrawList.h"
#include "Render/FrameRecords.h"
#include "Render/PreRender/RenderObject.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace yq::render {
class Effect;
class PreRender;
class Material;
class Texture;
class VertexBuffer;
} // namespace yq::render

namespace yq::ui {

// The built-in UI materials: glyphs (and every quad when the plain one is missing)
// and plain quads.
inline constexpr const char* kUIGlyphMaterialId = "17a60d0d49b34718a83d5507ea65420b";
inline constexpr const char* kUIPlainMaterialId = "4d544dd758474efd9da2162308bf9bf0";

// The interleaved vertex, in the order of render::GetUIVertexLayout.
struct UIVertex {
    float x, y;
    float u, v;
    std::uint32_t color;
    std::uint32_t field;   // parameter stream 1
    std::uint32_t look;    // parameter stream 2
    std::uint32_t reveal;  // parameter stream 3
    std::uint32_t warp;    // parameter stream 4
    std::uint32_t corner;  // the corner stream
    std::uint32_t pattern; // parameter stream 5
};
static_assert(sizeof(UIVertex) == render::kUiVertexBytes);

// "uiClipData": (count, 0, 0, 0), four shapes of four values, the hole's four values;
// unused shapes and no hole read as three zero values and (1, 1, 1, 1).
inline constexpr std::size_t kUIClipDataSize = 21;
using UIClipData = std::array<TVector4<float>, kUIClipDataSize>;
UIClipData MakeUIClipData(const UIClipShapeSet& record);
// The 336 bytes of a batched range.
void WriteUIClipData(const UIClipData& data, std::uint8_t (&out)[336]);

// The digests of the stock UI shaders' tails this build was made with.
struct UIStockShaderDigests {
    std::uint64_t vertex = 0;
    std::uint64_t plainFragment = 0;
    std::uint64_t glyphFragment = 0;
};
UIStockShaderDigests GetStockUIShaderDigests();

// The timers "DEVa/UI mesh render" and "DEVa/UI command preparation" take the time of
// the mesh renders and of every batched preparation. The UI renderer times its loop
// over the meshes (one clock read at each end rather than two per mesh), the meshes
// time their preparations, and the totals go to the process's timers once a frame.
void AddUIMeshRenderTime(double seconds);
void PublishUIMeshTimes();

// What the batched preparation decided.
enum class UIBatchResult : std::uint8_t {
    Submitted = 0,       // the window went to the back end in one submission
    NotUsable = 1,       // the batched path cannot take this window now
    TextureNotReady = 2, // not usable because of a texture's state
    Invalid = 3,         // the back end refused the input: draw nothing this frame
};
struct UIBatchOutcome {
    UIBatchResult result = UIBatchResult::NotUsable;
    bool doNotDraw = false; // the atlas is still loading: the window skips this frame
};

class UIMeshObject : public render::RenderObject {
public:
    // The built-in UI materials.
    UIMeshObject();
    // The given materials (tests, tools); the glyph one may be null.
    UIMeshObject(std::shared_ptr<render::Material> glyphMaterial, std::shared_ptr<render::Material> plainMaterial);
    ~UIMeshObject() override;

    // Clears the seven per-frame counters; true.
    bool ResetFrameStats();
    // Takes over what changed in the list (see the file comment); the list's command
    // vector is taken, its clip table copied.
    void UpdateFromDrawList(UIDrawList& list);
    // Draws the mesh; false when nothing was drawn.
    bool Render() override;
    const render::VertexBuffer* GetVertexBuffer() override;
    std::uint64_t GetMemoryUsage() const override { return ComputeMemorySize(); }
    std::uint64_t ComputeMemorySize() const;

    // Uploads what is dirty; false on a failed upload (the flags stay set).
    bool UploadBuffers();
    // Sets "uiClipData" on `material` from record `clipIndex` unless `lastMaterial` is
    // the same and `lastRecord` equals that record; true when it set the parameter.
    bool SetClipData(render::Material* material, std::uint16_t clipIndex, const render::Material* lastMaterial,
                     const UIClipShapeSet* lastRecord);
    UIBatchOutcome PrepareWindowBatch();
    // Compares the materials' compiled shaders with the stock ones.
    void RefreshStockShaderFlags();

    // The draw list this mesh belongs to (cleared by either side when it goes).
    void AttachDrawList(UIDrawList* list) { drawList_ = list; }
    UIDrawList* GetDrawList() const { return drawList_; }

    // ---- counters of the frame ----
    std::uint64_t legacyUploadBytes = 0;
    std::uint64_t avoidedDirtyBytes = 0;
    std::uint32_t windowBatchCount = 0;
    std::uint32_t windowSubmitted = 0;
    std::uint32_t legacyDraws = 0;
    std::uint32_t renderAttempts = 0;
    std::uint32_t fallbackCount = 0;

    bool verticesChanged = false;
    bool indicesChanged = false;
    bool verticesDirty = false;
    bool indicesDirty = false;
    std::vector<UIDrawCommand> commands;
    std::vector<UIClipShapeSet> clipRecords;
    std::vector<TVector4<float>> clipScratch; // the "uiClipData" values being set
    const std::uint64_t id;
    std::uint64_t geometryVersion = 0;
    // The last update's geometry was refused (an empty list, a partial triangle, an
    // index past the vertices): the mesh draws nothing until the list changes.
    bool geometryRefused = false;
    bool plainShadersStock = false;
    bool glyphShadersStock = false;
    // The UI atlas's texture: while it loads, the batched path draws nothing.
    const Texture* atlasTexture = nullptr;

    std::shared_ptr<render::Material> plainMaterial;
    std::shared_ptr<render::Material> glyphMaterial;

    // The vertices and indices, shared with the frames that draw them in the batched
    // path (every change makes a new record; one a frame still holds is not touched).
    std::span<const UIVertex> Vertices() const;
    std::span<const std::uint32_t> Indices() const;
    // The back end's copy for the batched path; null when no geometry version is left.
    const std::shared_ptr<const render::UiWindowGeometry>& GetWindowGeometry() const { return windowGeometry_; }

private:
    struct ShaderCache {
        const render::Effect* effect = nullptr;
        std::uint64_t revision = 0;
        std::string vertex;
        std::string fragment;
        bool stock = false;
    };
    bool RefreshFlag(render::Material* material, ShaderCache& cache, std::uint64_t fragmentDigest);
    bool EnsureVertexBuffer();
    bool RenderCommands();
    bool RenderWhole();
    void FinishFrameStats();

    std::unique_ptr<render::VertexBuffer> vertexBuffer_;
    const render::PreRender* vertexBufferContext_ = nullptr;
    std::shared_ptr<render::UiWindowGeometry> data_;
    std::shared_ptr<const render::UiWindowGeometry> windowGeometry_;
    ShaderCache plainCache_;
    ShaderCache glyphCache_;
    std::array<std::uint32_t, 3> vertexGenerations_{~0u, ~0u, ~0u};
    std::uint32_t indexGeneration_ = ~0u;
    UIDrawList* drawList_ = nullptr;
};

// ---- the process-wide list ----------------------------------------------------------------

// Hands a mesh to the list, which owns it from now on.
UIMeshObject* AdoptUIMeshObject(std::unique_ptr<UIMeshObject> mesh);
// Destroys one mesh of the list (nothing for a pointer the list does not hold).
void ReleaseUIMeshObject(UIMeshObject* mesh);
// Destroys every mesh (the application's shutdown).
void ReleaseAllUIMeshObjects();
bool IsLiveUIMeshObject(const UIMeshObject* mesh);
// Advances whenever a mesh leaves the list.
std::uint64_t UIMeshObjectReleaseEpoch();
struct UIMeshObjectTotals {
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
};
UIMeshObjectTotals GetUIMeshObjectTotals();

} // namespace yq::ui
