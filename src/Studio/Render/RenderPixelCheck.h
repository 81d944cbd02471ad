#pragma once
// RenderPixelCheck: the renderer's self-test. Thirteen fixed cases run one after
// the other inside the normal frame loop: each uploads a small synthetic image
// into a 16 x 16 target, records one front-end pass over it (a post-processing
// pass, an environment bake or the UI window pass), reads the result back and
// checks it against a picture computed in code or a stored reference. Each case
// is logged, a summary follows, and on request the program then ends.
//
// The shell drives it: Update with the front end in the record phase of each GL
// frame, ProcessReadback with the back end after each replayed frame, until the
// state is Finished.

#include "Render/FrameRecords.h"
#include "Render/Backend/Common/ResourceHandle.h"
#include "Render/RenderTargetView.h"
#include "Studio/Render/PixelCheckCompare.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace yq::render {
class Backend;
struct AsyncReadResult;
class Material;
class PreRender;
} // namespace yq::render

namespace yq::studio {

struct PixelCheckCase {
    const char* name;
    std::int32_t kind;
    bool retryWhileUnchanged;
    bool hasDepth;
    bool a8; // the colour format: A8 (else RGBA8888)
    bool uploadDepth;
    bool hasNormals;
    PixelPattern pattern;
};
inline constexpr std::uint32_t kPixelCheckCaseCount = 13;
const std::array<PixelCheckCase, kPixelCheckCaseCount>& PixelCheckCases();

// The depth-24/stencil-8 words of a case (view distance 5 or 12 per block, or the
// reflection case's floor), stencil 1 inside the outline case's square.
std::vector<std::uint32_t> PixelCheckDepthImage(std::int32_t kind);
// The reflection case's normals: four half floats per pixel.
std::vector<std::uint16_t> PixelCheckNormalImage();
// What an unprocessed input reads back as (A8: (R, 0, 0, 255)).
std::array<std::uint8_t, kPixelCheckBytes> UnprocessedReadback(const PixelCheckCase& c);
// "#define YQ_ENABLE_FOG\n" removed everywhere, and put first when `fog`.
std::string SetFogDefine(std::string text, bool fog);

// The back end's texture readbacks as the runner uses them.
class PixelCheckReadbackPort {
public:
    virtual ~PixelCheckReadbackPort() = default;
    // A request id, 0 when refused.
    virtual std::uint64_t Request(const render::ResourceHandle& texture) = 0;
    // True, with `out` filled, once the result was delivered (or failed: out.state != 2).
    virtual bool Take(std::uint64_t id, render::AsyncReadResult& out) = 0;
    virtual bool IsPending(std::uint64_t id) = 0;
    virtual void Cancel(std::uint64_t id) = 0;
};

class RenderPixelCheck {
public:
    enum State : std::uint32_t { Setup = 0, WaitReady = 1, RecordPass = 2, RequestReadback = 3, WaitReadback = 4, Finished = 5 };

    struct Settings {
        GoldenSettings golden;
        // "render-pixel-check-exit": end the program when done.
        bool exitWhenDone = false;
        std::function<void(const std::string&)> requestExit;
        // Folders searched for shader files the asset registry does not know.
        std::vector<std::string> shaderFolders;
        // Seconds since start (the application clock unless replaced).
        double (*clock)() = nullptr;
        // Frames a case may wait (target, pass, unchanged output).
        std::uint32_t retryLimit = 240;
        double readbackTimeout = 5.0;
    };

    explicit RenderPixelCheck(Settings settings);
    ~RenderPixelCheck();
    RenderPixelCheck(const RenderPixelCheck&) = delete;
    RenderPixelCheck& operator=(const RenderPixelCheck&) = delete;

    void Update(render::PreRender& pre);
    void ProcessReadback(render::Backend& backend);
    void ProcessReadback(PixelCheckReadbackPort& port);
    State GetState() const { return State(state.load()); }

    // Ends the current case (the message is logged when it failed).
    void NextCase(bool passed, const std::string& message);
    // Records the current case's pass into the current frame.
    bool RenderCase(render::PreRender& pre);
    bool RenderBakeCase(render::PreRender& pre);
    // Runs the check of the current case on a readback (16 x 16, 1024 bytes).
    void CheckReadback(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& bytes);

    std::atomic<std::uint32_t> state{Setup};
    std::uint32_t caseIndex = 0;
    std::uint32_t retries = 0;
    std::uint32_t failedCases = 0;
    double readbackStart = 0;
    render::ResourceHandle colorTexture, depthTexture, normalTexture;
    render::ResourceHandle targetHandle;
    render::RenderTargetView target;
    std::uint64_t readbackId = 0;
    std::string fogShaderText;
    std::uint64_t uiWindowId = 0;
    std::uint64_t uiDrawSerial = 0;
    render::ResourceHandle uiImageTexture, bakeCubeTexture, bakeOutputTexture;
    render::ResourceHandle bakeTargetHandle;
    render::RenderTargetView bakeTarget;

private:
    struct Materials;
    double Now() const;
    void DoSetup(render::PreRender& pre);
    void DoWaitReady();
    bool Fullscreen(render::PreRender& pre);
    bool UiWindow(render::PreRender& pre);
    Settings settings_;
    std::unique_ptr<Materials> materials_;
};

// The process-wide UI window counter (window ids start at 1), the one the UI's meshes
// take their ids from.
using render::NextUiWindowId;

} // namespace yq::studio
