#include "game_core/LegacyObjectMove.h"

#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/CollisionQuery.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

using yq::Mat3f;
using yq::Mat4f;
using yq::Vec3f;

namespace {

constexpr int kMaxGroupLinks = 4;
constexpr int kMaxJoints = kKqMaxJointsCached;
constexpr int kMaxDepth = 64;

std::int32_t SatAdd(std::int32_t a, std::int32_t b) {
    const std::int64_t s = std::int64_t(a) + b;
    return std::int32_t(std::clamp<std::int64_t>(s, INT32_MIN, INT32_MAX));
}

void Orthonormalise(Mat3f& m) {
    Vec3f r[3];
    for (int i = 0; i < 3; ++i) r[i] = Vec3f(m(i, 0), m(i, 1), m(i, 2));
    auto unit = [](Vec3f v, Vec3f fallback) {
        const float l = v.Length();
        return l > 1e-12f && std::isfinite(l) ? v / l : fallback;
    };
    r[0] = unit(r[0], Vec3f(1, 0, 0));
    r[1] = unit(r[1] - r[0] * r[0].Dot(r[1]), Vec3f(0, 1, 0));
    r[2] = unit(r[0].Cross(r[1]), Vec3f(0, 0, 1));
    for (int i = 0; i < 3; ++i) {
        m(i, 0) = r[i].x;
        m(i, 1) = r[i].y;
        m(i, 2) = r[i].z;
    }
}

std::int32_t MoveOne(LegacySceneWorld& w, _KqPhysWorld& pw, std::int32_t id, const std::int32_t position[3],
                     const Mat3f* rotation, bool relative, bool orthonormalise, std::vector<std::int32_t>& moved,
                     int depth) {
    _ZdObj2_* o = w.objects.Find(id);
    if (!o) return -1;
    // Chains of parts deeper than any vehicle are left where they are: the stack stays bounded.
    if (depth > kMaxDepth) return 0;
    // An object reached a second time (joints that lead back) has moved already.
    if (std::find(moved.begin(), moved.end(), id) != moved.end()) return 0;
    moved.push_back(id);
    std::int32_t result = 0;
    if (w.root) SceneCell::RemoveObject(w.root, o, o->position, false);
    std::int32_t now[3], delta[3];
    for (int k = 0; k < 3; ++k) {
        now[k] = relative ? SatAdd(o->position[k], position[k]) : position[k];
        delta[k] = std::int32_t(std::clamp<std::int64_t>(std::int64_t(now[k]) - o->position[k], INT32_MIN, INT32_MAX));
    }
    Mat4f m = o->joint ? o->joint->matrix : Mat4f::Identity();
    if (rotation && o->joint) {
        Mat3f r = *rotation;
        if (relative) {
            Mat3f old;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) old(i, j) = m(i, j);
            r = r * old;
        }
        if (orthonormalise) Orthonormalise(r);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m(i, j) = r(i, j);
    }
    for (int k = 0; k < 3; ++k) m(3, k) = float(now[k]);
    if (o->joint) o->SetTransform(w, m, false);
    for (int k = 0; k < 3; ++k) o->position[k] = now[k];
    if (o->SimpleKind() != 0 || o->ComplexKind() != 0) {
        float bs[4] = {float(now[0]), float(now[1]), float(now[2]), 0.0f};
        o->RecalcWCVolumes(w, bs);
    }
    if (w.root) {
        const std::int32_t r = SceneCell::InsertObject(w, w.root, o, false);
        if (r > 0) result |= r;
    }

    // Everything jointed to this object moves by the same translation.
    int links = 0;
    for (const SpecialChain* l = o->special; l && links < kMaxGroupLinks; l = l->next) {
        if (l->value.tag != kSpecialJointGroup) continue;
        ++links;
        const std::intptr_t g = reinterpret_cast<std::intptr_t>(l->value.userData);
        const _KqPhysJointGroup* group = g >= 0 && g <= INT32_MAX ? pw.jointGroups.Find(std::int32_t(g)) : nullptr;
        if (!group || (group->owner != id && group->owner >= 0)) continue;
        _KqPhysJoint* joints[kMaxJoints];
        const std::int32_t n = group->LoadJoints(joints, kMaxJoints);
        if (n >= kMaxJoints) {
            static std::atomic<bool> warned{false};
            if (!warned.exchange(true))
                LegacyLog().PutText(" WARN: reached 'jarr' max elms count via jgrp->LoadJoints(jarr, "
                                    "_KqPhysStepEntityStateCache::MAX_JOINT_C) in 'GameMoveObj'!\n");
        }
        for (std::int32_t j = 0; j < std::min(n, kMaxJoints); ++j) {
            if (!joints[j] || joints[j]->first != id) continue;
            const std::int32_t r = MoveOne(w, pw, joints[j]->second, delta, nullptr, true, false, moved, depth + 1);
            if (r > 0) result |= r;
        }
    }
    return result;
}

}  // namespace

std::int32_t GameMoveObj(LegacySceneWorld& legacy, _KqPhysWorld& physics, std::int32_t objectId,
                         const std::int32_t position[3], const Mat3f* rotation, bool relative, bool orthonormalise) {
    std::vector<std::int32_t> moved;
    return MoveOne(legacy, physics, objectId, position, rotation, relative, orthonormalise, moved, 0);
}

std::int32_t GameMoveObjFromTransform(LegacySceneWorld& legacy, _KqPhysWorld& physics, std::int32_t objectId,
                                      const Mat4f& transform, bool relative, bool orthonormalise) {
    Mat3f r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r(i, j) = transform(i, j);
    const std::int32_t p[3] = {CDTruncSat(transform(3, 0)), CDTruncSat(transform(3, 1)), CDTruncSat(transform(3, 2))};
    return GameMoveObj(legacy, physics, objectId, p, &r, relative, orthonormalise);
}

std::int32_t GameMoveObj(std::int32_t objectId, const std::int32_t position[3], const Mat3f* rotation, bool relative,
                         bool orthonormalise) {
    return GameMoveObj(*GetLegacySceneWorld(), *GetKqPhysWorld(), objectId, position, rotation, relative,
                       orthonormalise);
}
