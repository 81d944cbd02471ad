#pragma once
// The base of everything the renderer draws as one piece of geometry with one
// material. Derived objects supply their geometry and may replace how a view is
// chosen, how the object draws and which part of its geometry is drawn.

#include "Core/Script/Math/TMatrix4.h"
#include "Render/Backend/Common/DrawTypes.h"
#include "Render/FrameRecords.h"

#include <cstdint>
#include <string>

namespace yq::render {

class Effect;
class Material;
class PreRender;
class VertexBuffer;

class RenderObject {
public:
    explicit RenderObject(PreRender& context) : context_(context) {}
    RenderObject(const RenderObject&) = delete;
    RenderObject& operator=(const RenderObject&) = delete;
    virtual ~RenderObject() = default;

    // Takes the viewport of that view of the current view list; false when the
    // list has no such view.
    virtual bool SelectView(std::uint32_t viewIndex);
    // Records the object's draw in a debug region named after it, into the
    // current view's viewport. Always true: an invisible object or one without
    // geometry records nothing, and a refused draw is the recording's to report.
    virtual bool Draw();
    // The whole geometry: the index count when indexed, else the vertex count.
    virtual void GetDrawRange(const VertexBuffer& geometry, DrawRange& range);
    virtual const VertexBuffer* GetVertexBuffer() = 0;

    bool visible = true;
    std::string name;
    // The object's material; without one, `effect` draws alone (constants then
    // come from the system uniforms only).
    Material* material = nullptr;
    Effect* effect = nullptr;
    ViewportState viewport;
    Mat4f localToWorld = Mat4f::Identity();

protected:
    PreRender& Context() { return context_; }

private:
    PreRender& context_;
};

} // namespace yq::render
