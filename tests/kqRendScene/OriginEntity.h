#pragma once
// A renderer's whole-frame set-up shared by the frame and picture tests: a coder bound
// as a source around the origin with one entity on it, camera 0 active, and the root
// node the frames grow from.

#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <cstdint>

namespace origin_entity {

using namespace YQRendVolume;

// Binds `coder` as a source over [0, 2048)^3 cells, valid over [0, timeEnd), and makes
// one entity on it with nodes at SDP 11 down to 9; null when the entity was not made.
inline _Entity* Bind(_YQVVRenderer& r, _PrecompiledRAtomManag& coder, std::int32_t timeEnd, std::int32_t& source,
                     std::int32_t& entity) {
    source = r.CreateSource();
    r.SetSource(source, &coder, -1, -100, 0);
    _Source* s = r.GetSource(source);
    s->streamInfo.AABBDC = AABBi::Make(0, 0, 0, 2048, 2048, 2048);
    s->streamInfo.time_range[0] = 0;
    s->streamInfo.time_range[1] = timeEnd;
    entity = r.CreateEntity(source, 12);
    _Entity* e = r.GetEntity(entity);
    if (!e)
        return nullptr;
    e->nodeSdpRange[0] = 9;
    e->nodeSdpRange[1] = 11;
    return e;
}

// Camera 0 becomes the only active camera, with a field of view of 1 in both directions.
inline void ActivateCamera(_YQVVRenderer& r) {
    CameraRecord& cam = r.cameras.cam[0];
    cam.state = 1;
    cam.fov[0] = cam.fov[1] = 1.0f;
    r.cameras.active_cam_mask = 1;
}

// The node of the root cell whose box starts at the origin; null before a scan made it.
inline _RendYQVVGraphNode* Root(_Entity* e) {
    for (RootCell& c : e->rootCells->cells)
        if (c.box.min[0] == 0 && c.box.min[1] == 0 && c.box.min[2] == 0) return c.node;
    return nullptr;
}

} // namespace origin_entity
