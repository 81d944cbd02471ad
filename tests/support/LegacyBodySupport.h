#pragma once
// A physical object of the process's legacy scene world, made the way a test links a
// scene object to the physics: the object in the world's object table, its kinetic
// record and a dynamic-props record of the physics world. Everything goes back to its
// pool when the body goes.

#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacySceneWorld.h"

#include "Core/Script/Math/TMatrix4.h"

#include <cstdint>

namespace legacy_test {

class LinkedBody {
public:
    // Without kinetics the object is an assembly: its parts hang on it through joints.
    explicit LinkedBody(const char* name = "body", bool withTransform = false, bool withKinetics = true) {
        world_ = GetLegacySceneWorld();
        object_ = AllocZdObj2(true);
        if (!object_) return;
        id_ = world_->objects.Add(true);
        world_->objects[id_] = object_;
        object_->SetOidx(id_);
        object_->flags = 0x21;
        object_->name.Set(name);
        if (withKinetics) object_->kinetic = KqPhysKineticProps::Create();
        dynIndex_ = GetKqPhysWorld()->AddDynProps(true);
        object_->physicsIndex2 = dynIndex_;
        if (withTransform) SetTransform(yq::Mat4f::Identity());
    }
    ~LinkedBody() {
        if (dynIndex_ >= 0) GetKqPhysWorld()->RemoveDynProps(dynIndex_);
        if (!object_) return;
        if (object_->kinetic) KqPhysKineticProps::Destroy(object_->kinetic, true);
        object_->kinetic = nullptr;
        world_->objects.Remove(id_);
        object_->Free();
    }
    LinkedBody(const LinkedBody&) = delete;
    LinkedBody& operator=(const LinkedBody&) = delete;

    // Gives the object a joint with this world matrix (translation in voxel units). The
    // joint's set-up resets the object's physics indices; they are put back.
    bool SetTransform(const yq::Mat4f& m) {
        const std::int32_t cls = object_->physicsIndex;
        const bool ok = object_->InitJoint(*world_, &m, false) == 0;
        object_->physicsIndex = cls;
        object_->physicsIndex2 = dynIndex_;
        return ok;
    }
    std::int32_t Id() const { return id_; }
    _ZdObj2_& Object() { return *object_; }
    KqPhysKineticProps& Kinetics() { return *object_->kinetic; }
    _KqPhysDynamicProps& Dynamics() { return *GetKqPhysWorld()->FindDynProps(dynIndex_); }
    bool Valid() const { return object_ && dynIndex_ >= 0; }

private:
    LegacySceneWorld* world_ = nullptr;
    _ZdObj2_* object_ = nullptr;
    std::int32_t id_ = -1;
    std::int32_t dynIndex_ = -1;
};

} // namespace legacy_test
