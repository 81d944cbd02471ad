#pragma once
// A physical object of the process's legacy scene world, made the way a test links a
// scene object to the physics: the legacy object set-up makes the object (in the
// world's object table, with its joint), its dynamic-props record and, unless it is an
// assembly, its kinetic record. The object stays outside every step domain's object
// set, so no step visits it unless a test links it there. Everything goes back to its
// pool when the body goes.

#include "game_core/LegacyObjectSetup.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacySceneWorld.h"

#include "Core/Script/Math/TMatrix4.h"

#include <cstdint>

namespace legacy_test {

// The set-up with its kinetic-record step reachable: tests give an object a kinetic
// record without entering it into a domain.
class TestObjectSetup : public LegacyPhysics::LegacyObjectSetup {
public:
    TestObjectSetup() : LegacyObjectSetup(*GetLegacySceneWorld(), *GetKqPhysWorld()) {}
    using LegacyObjectSetup::GiveKineticProps;
};

class LinkedBody {
public:
    // Without kinetics the object is an assembly: its parts hang on it through joints.
    // Every body has a joint at the identity; SetTransform moves it.
    explicit LinkedBody(const char* name = "body", bool withKinetics = true, std::int32_t size = 8192) {
        TestObjectSetup setup;
        const yq::Mat4f identity = yq::Mat4f::Identity();
        id_ = setup.CreateLegacyObject(name, &identity, size);
        object_ = setup.Object(id_);
        if (!object_) return;
        // A static domain gives the dynamic props and no kinetic record.
        setup.SetObjectStepDomain(id_, LegacyPhysics::KQPHYS_STATIC_DOMAIN_ID);
        if (withKinetics) setup.GiveKineticProps(id_);
        dynIndex_ = object_->physicsIndex2;
    }
    ~LinkedBody() {
        if (!object_) return;
        _KqPhysWorld& physics = *GetKqPhysWorld();
        RemoveObjectFromPhysics(physics, id_, true, true, false);
        if (physics.FindDynProps(object_->physicsIndex2)) physics.RemoveDynProps(object_->physicsIndex2);
        if (object_->kinetic) KqPhysKineticProps::Destroy(object_->kinetic, true);
        object_->kinetic = nullptr;
        LegacySceneWorld& world = *GetLegacySceneWorld();
        object_->ReleaseCDVolumes(world, true);
        world.objects.Remove(id_);
        object_->Free();
    }
    LinkedBody(const LinkedBody&) = delete;
    LinkedBody& operator=(const LinkedBody&) = delete;

    // Moves the object's joint to this world matrix (translation in voxel units). The
    // joint's set-up resets the object's physics indices; they are put back.
    bool SetTransform(const yq::Mat4f& m) {
        const std::int32_t cls = object_->physicsIndex;
        const bool ok = object_->InitJoint(*GetLegacySceneWorld(), &m, false) == 0;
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
    _ZdObj2_* object_ = nullptr;
    std::int32_t id_ = -1;
    std::int32_t dynIndex_ = -1;
};

} // namespace legacy_test
