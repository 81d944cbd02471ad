/*
 * Creates and replaces the back end a renderer owns, and keeps a process-wide record of which
 * renderer is active and the type of its back end. Init, the constructor that takes a back end and
 * the destructor update that record under its mutex, and GetActiveBackendType reads it from there.
 * The record identifies a renderer by address but does not own it.
 */
#include "Render/Renderer.h"

#include "Core/Image/PixelFormat.h"
#include "Core/Thread/Logging.h"
#include "Render/RenderEnumText.h"

#include <mutex>

namespace yq::render {

namespace {

// The pointer and type change under one lock, so a reader cannot see the type of one renderer
// paired with another.
struct ActiveRenderer {
    std::mutex mutex;
    const Renderer* renderer = nullptr;
    BackendType type = BackendType::Unknown;
};

ActiveRenderer& Active() {
    static ActiveRenderer active;
    return active;
}

void SetActive(const Renderer* renderer, BackendType type) {
    ActiveRenderer& a = Active();
    std::lock_guard lock(a.mutex);
    a.renderer = renderer;
    a.type = type;
}

} // namespace

BackendType GetActiveBackendType() {
    ActiveRenderer& a = Active();
    std::lock_guard lock(a.mutex);
    return a.type;
}

Renderer::Renderer(std::unique_ptr<Backend> backend, GraphicsOptions options)
    : backend_(std::move(backend)), options_(std::move(options)) {
    if (backend_)
        SetActive(this, GetBackendTypeOf(*backend_));
}

Renderer::~Renderer() {
    ActiveRenderer& a = Active();
    std::lock_guard lock(a.mutex);
    // An older renderer may die after a newer one took over: with A made, then B, destroying A
    // leaves B's entry alone, while destroying B resets it to Unknown.
    if (a.renderer == this) {
        a.renderer = nullptr;
        a.type = BackendType::Unknown;
    }
}

std::unique_ptr<Renderer> Renderer::Create(const RendererSettings& settings) {
    auto renderer = std::make_unique<Renderer>();
    if (!renderer->Init(settings)) {
        YQ_LOG_ERROR("Failed to initialize renderer");
        return nullptr;
    }
    return renderer;
}

bool Renderer::Init(const RendererSettings& settings) {
    // Read again after the assignment below has destroyed the old back end, so the later reads do
    // not depend on the caller's record.
    const RendererSettings copy = settings;
    // The renderer takes what the factory made, also nothing: keeping the old device
    // after a failed re-initialisation would hide the failure from whoever asked for it.
    // The old back end goes only after the new one was made.
    backend_ = CreateBackend(copy);
    if (!backend_) {
        {
            // Another renderer's entry stays as it is. The inner scope releases the mutex before
            // the error is logged, and `options_` still holds the earlier options.
            ActiveRenderer& a = Active();
            std::lock_guard lock(a.mutex);
            if (a.renderer == this)
                a.type = BackendType::Unknown;
        }
        YQ_LOG_ERROR("Failed to initialize graphics adapter (type {}, debug level {}) - the adapter's own errors above "
                     "say why; rerun with --render-device-dbglvl 2 for driver-level detail",
                     YQTypeEnumName(copy.type), int(copy.options.debugLevel));
        return false;
    }
    options_ = copy.options;
    // The type is asked of the back end that was made, not taken from the requested settings.
    SetActive(this, GetBackendTypeOf(*backend_));
    LogDeviceCapabilities(backend_->GetCaps());
    return true;
}

void LogDeviceCapabilities(const BackendCaps& caps) {
    YQ_LOG_INFO("Pixel formats supported by the initialized render device: ");
    // The index itself is the PixelFormat value, so the capability table has to stay in enum
    // order.
    for (std::uint32_t f = 0; f < caps.pixelFormatSupported.size(); ++f)
        YQ_LOG_INFO("  {}: {}", PixelFormatName(PixelFormat(f)), caps.pixelFormatSupported[f] ? "yes" : "no");
    YQ_LOG_INFO("Multi view rendering supported: {}", caps.multiViewSupported);
    if (caps.multiViewSupported)
        YQ_LOG_INFO("Multi view rendering max views: {}", caps.multiViewMaxViews);
    YQ_LOG_INFO("Supported drawing commands: {}", caps.drawingCommands ? "" : "(none)");
    YQ_LOG_INFO("{}", caps.drawingCommands ? YQTypeCreateStringFromFlags<DrawingCommandsFlags>(caps.drawingCommands, ' ')
                                           : std::string());
    YQ_LOG_INFO("Immutable buffer: {}", caps.immutableBuffers);
}

} // namespace yq::render
