#pragma once
// The base of everything the renderer draws as one piece of geometry with one
// material. Derived objects supply their geometry and may replace how a view is
// chosen, how the object draws and which part of its geometry is drawn. An owner
// calls PrepareView once per view of a frame, then Render.

#include "Core/Script/Math/TMatrix4.h"
#include "Render/Backend/Common/DrawTypes.h"
#include "Render/FrameRecords.h"
#include "Render/PreRender/WatchedValue.h"

#include <cstdint>
#include <string>
#include <utility>

namespace yq::render {

class Effect;
class Material;
class PreRender;
class VertexBuffer;
struct ViewRecord;

class RenderObject {
public:
    explicit RenderObject(PreRender& context, std::string objectName = {}, Material* objectMaterial = nullptr)
        : name(std::move(objectName)), material(objectMaterial), context_(&context) {}
    // An object made before the renderer front end exists (the world scene's objects):
    // it prepares no view and draws nothing until SetContext gives it one.
    explicit RenderObject(std::string objectName, Material* objectMaterial = nullptr)
        : name(std::move(objectName)), material(objectMaterial) {}
    RenderObject(const RenderObject&) = delete;
    RenderObject& operator=(const RenderObject&) = delete;
    // Ending a watched object advances its watchers' revisions: one made later at its
    // address is another object. (A new object reaches a list only through a write of
    // the list, which those who keep a list compare.)
    virtual ~RenderObject() { AdvanceWatchedPlaces(this); }

    // Takes the viewport of that view of the current view list; false when the
    // list has no such view (a negative index included).
    virtual bool PrepareView(std::int32_t viewIndex);
    // Records the object's draw in a debug region named after it, into the
    // current view's viewport. Always true: a disabled object or one without
    // geometry records nothing, and a refused draw is the recording's to report.
    virtual bool Render();
    // The whole geometry: the index count when indexed, else the vertex count.
    virtual void GetDrawRange(const VertexBuffer& geometry, DrawRange& range);
    virtual const VertexBuffer* GetVertexBuffer() = 0;
    // The object itself and its name's allocation; derived objects add their own.
    virtual std::uint64_t GetMemoryUsage() const;

    // What a walk of a list reads of each member: a change advances the revision of
    // whoever watches the object (WatchedPlaces).
    Watched<bool> enabled = true;
    std::string name;
    // The object's material; without one, `effect` draws alone (constants then
    // come from the system uniforms only).
    Material* material = nullptr;
    Effect* effect = nullptr;
    Watched<ViewportState> viewport;
    Watched<bool> scissorEnabled = false;
    Watched<ViewportState> scissor;
    Mat4f localToWorld = Mat4f::Identity();

    // Takes the view's viewport (its origin and size) into `viewport`.
    void TakeViewport(const ViewRecord& view);

    void SetContext(PreRender* context) {
        if (context_ != context)
            AdvanceWatchedPlaces(this);
        context_ = context;
    }
    PreRender* GetContext() const { return context_; }

protected:
    PreRender& Context() { return *context_; }

private:
    PreRender* context_ = nullptr;
};

} // namespace yq::render
