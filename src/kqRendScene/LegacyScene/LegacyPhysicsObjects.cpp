#include "kqRendScene/LegacyScene/LegacyPhysicsObjects.h"

#include "kqRendScene/LegacySceneWorld.h"

#include <cstring>
#include <type_traits>

// The physics reads a transform as 16 floats, translation at 12..14: the rows of the
// row-vector matrix in memory order.
static_assert(sizeof(yq::Mat4f) == 16 * sizeof(float) && std::is_standard_layout_v<yq::Mat4f>);

namespace {

// The joint's matrix in the world: its cached one, else its local matrix through its
// parents (as far as the joints walk them).
yq::Mat4f WorldMatrix(const _ZdJoint_<float>& j) {
    if (j.flags & _ZdJoint_<float>::kWorldCached) return j.worldMatrix;
    yq::Mat4f m = j.GetLocalMatrix();
    int depth = 0;
    for (const _ZdJoint_<float>* p = j.parent; p && depth < _ZdJoint_<float>::kMaxParents; p = p->parent, ++depth) {
        if (p->flags & _ZdJoint_<float>::kWorldCached) return m * p->worldMatrix;
        m = m * p->GetLocalMatrix();
    }
    return m;
}

} // namespace

bool LegacyPhysicsObjects::FindCore(std::int32_t id, KqPhysObjectCore& out) {
    _ZdObj2_* o = world_.objects.Find(id);
    if (!o) return false;
    out.object = o;
    out.flags = o->flags;
    const char* name = o->name.GetStr();
    const char* path = o->path.GetStr();
    out.name = name ? name : "";
    out.path = path ? path : "";
    out.kinetic = &o->kinetic;
    out.classIndex = o->physicsIndex;
    out.dynPropsIndex = o->physicsIndex2;
    return true;
}

bool LegacyPhysicsObjects::Find(std::int32_t id, KqPhysObjectView& out) {
    if (!FindCore(id, out)) return false;
    _ZdObj2_* o = static_cast<_ZdObj2_*>(out.object);
    out.hasTransform = o->joint != nullptr;
    if (o->joint) {
        const yq::Mat4f m = WorldMatrix(*o->joint);
        std::memcpy(out.transform, &m, sizeof out.transform);
    }
    for (int k = 0; k < 3; ++k) out.sphere[k] = o->position[k];
    out.sphere[3] = o->radius;
    out.size = float(o->radius);
    return true;
}

std::int32_t LegacyPhysicsObjects::AddToCells(std::int32_t id) {
    _ZdObj2_* o = world_.objects.Find(id);
    return o ? SceneCell::InsertObject(world_, world_.root, o, false) : -1;
}

std::int32_t LegacyPhysicsObjects::RemoveFromCells(std::int32_t id) {
    _ZdObj2_* o = world_.objects.Find(id);
    return o ? SceneCell::RemoveObject(world_.root, o, o->position, false) : -1;
}
