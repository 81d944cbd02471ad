#include "kqRendScene/LegacyScene/LegacyPhysicsObjects.h"

#include "kqRendScene/LegacySceneWorld.h"

#include <type_traits>

// The physics reads a transform as 16 floats, translation at 12..14: the rows of the
// row-vector matrix in memory order.
static_assert(sizeof(yq::Mat4f) == 16 * sizeof(float) && std::is_standard_layout_v<yq::Mat4f>);

bool LegacyPhysicsObjects::Find(std::int32_t id, KqPhysObjectView& out) {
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
    out.transform = o->joint ? reinterpret_cast<const float*>(&o->joint->worldMatrix) : nullptr;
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
