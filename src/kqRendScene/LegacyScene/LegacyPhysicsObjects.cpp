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

// Where the joint's world matrix (as WorldMatrix computes it) is kept bit for bit: its
// cached one; the identity or its own matrix for a joint without a parent whose local
// matrix is only that. Else it is computed into `scratch`.
const float* WorldMatrixRef(const _ZdJoint_<float>& j, float (&scratch)[16]) {
    static const yq::Mat4f kIdentity = yq::Mat4f::Identity();
    if (j.flags & _ZdJoint_<float>::kWorldCached) return j.worldMatrix.Data();
    if (!j.parent) {
        // GetLocalMatrix: the identity, with the matrix part the matrix itself.
        if (j.Kind() == 0) return kIdentity.Data();
        if (j.Kind() == 1) return j.matrix.Data();
    }
    const yq::Mat4f m = WorldMatrix(j);
    std::memcpy(scratch, &m, sizeof scratch);
    return scratch;
}

} // namespace

bool LegacyPhysicsObjects::FindRefs(std::int32_t id, KqPhysObjectRefs& out, float (&scratch)[16]) {
    const _ZdObj2_* o = world_.objects.Find(id);
    if (!o) return false;
    out.transform = o->joint ? WorldMatrixRef(*o->joint, scratch) : nullptr;
    out.kinetic = o->kinetic;
    out.dynPropsIndex = o->physicsIndex2;
    for (int k = 0; k < 3; ++k) out.sphere[k] = o->position[k];
    out.sphere[3] = o->radius;
    return true;
}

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
