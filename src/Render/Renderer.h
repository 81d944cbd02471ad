#pragma once
// Renderer: owns the render back end for the life of the program. Creation picks
// and initialises the back end through CreateBackend and logs what the device
// supports.

#include "Render/Backend/Common/Backend.h"
#include "Render/RenderEnums.h"

#include <memory>

namespace yq::render {

// The one creation record of a back end, as the shell fills it.
using RendererSettings = BackendParams;

class Renderer {
public:
    // A renderer on a back end of the requested type, or null after "Failed to
    // initialize renderer" (the back end and Init log their reasons first).
    static std::unique_ptr<Renderer> Create(const RendererSettings& settings);

    Renderer() = default;
    Renderer(std::unique_ptr<Backend> backend, GraphicsOptions options);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // (Re)creates the back end from the settings; the old one goes once the new
    // one was made. False (logged) when none could be made, and the renderer is then
    // left without a back end. A renderer context bound to this renderer holds its
    // back end: bind it again (SetRenderer) after a re-initialisation.
    bool Init(const RendererSettings& settings);

    bool HasBackend() const { return backend_ != nullptr; }
    // Null when the last Init failed.
    Backend* FindBackend() const { return backend_.get(); }
    // Only with HasBackend().
    Backend& GetBackend() { return *backend_; }
    const Backend& GetBackend() const { return *backend_; }
    const GraphicsOptions& GetOptions() const { return options_; }

private:
    std::unique_ptr<Backend> backend_;
    GraphicsOptions options_;
};

// The back end type of the renderer the program draws with: the newest renderer whose
// back end was made, as long as it lives (Unknown while there is none). Objects built
// after video start-up (the world scene's render object) ask it whether anything is
// drawn at all.
BackendType GetActiveBackendType();

// Logs the capability report of an initialised device.
void LogDeviceCapabilities(const BackendCaps& caps);

} // namespace yq::render
