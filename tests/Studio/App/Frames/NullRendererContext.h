// A renderer context over the Null back end, as the program makes one for a headless
// run: a renderer of its own and the context's back end attached; taken apart in the
// reverse order.
#pragma once

#include "Render/PreRender/PreRender.h"
#include "Render/Renderer.h"

#include <memory>

namespace yq::test {

struct NullContext {
    NullContext() {
        render::RendererSettings s;
        s.type = render::BackendType::Null;
        renderer = render::Renderer::Create(s);
        ctx.SetRenderer(renderer.get());
        ctx.AttachBackend(ctx.backend);
    }
    ~NullContext() {
        ctx.SetRenderTarget(nullptr);
        ctx.AttachBackend(nullptr);
        ctx.SetRenderer(nullptr);
    }
    NullContext(const NullContext&) = delete;
    NullContext& operator=(const NullContext&) = delete;
    std::unique_ptr<render::Renderer> renderer;
    render::RendererContext ctx;
};

} // namespace yq::test
