// The wheel reset after an edit of a wheel's voxels: found through the object's
// joint-group links, the WHEEL joints and the body's car props.

#include "game_core/LegacyWheelWake.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacySceneWorld.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace {

void* Value(std::int32_t v) { return reinterpret_cast<void*>(std::intptr_t(v)); }

class WheelWake : public ::testing::Test {
protected:
    void TearDown() override { legacy->Destroy(true); }
    _ZdObj2_* NewObject() {
        _ZdObj2_* o = AllocZdObj2(true);
        const std::int32_t i = legacy->objects.Add(true);
        legacy->objects[i] = o;
        o->SetOidx(i);
        return o;
    }
    // A body with car props and a joint group holding two wheels (objects w0, w1).
    void Vehicle() {
        body = NewObject();
        car = physics->AddCarProps(true);
        group = physics->AddJointGroup();
        body->AddSpecialProps(kSpecialCarProps, Value(car));
        _KqPhysJointGroup* g = physics->jointGroups.Find(group);
        g->AddJoint(kKqJointFixed)->SetObjects(body->oidx, 77);  // not a wheel joint
        for (_ZdObj2_*& w : wheels) {
            w = NewObject();
            w->AddSpecialProps(kSpecialJointGroup, Value(group));
            g->AddJoint(kKqJointWheel)->SetObjects(body->oidx, w->oidx);
        }
        for (auto& rec : physics->FindCarProps(car)->wheels) rec.wakeFlag = 1;
    }
    std::uint8_t Flag(int k) { return physics->FindCarProps(car)->wheels[k].wakeFlag; }

    std::unique_ptr<LegacySceneWorld> legacy = std::make_unique<LegacySceneWorld>();
    std::unique_ptr<_KqPhysWorld> physics = std::make_unique<_KqPhysWorld>();
    _ZdObj2_* body = nullptr;
    _ZdObj2_* wheels[2] = {};
    std::int32_t car = -1, group = -1;
};

TEST_F(WheelWake, ClearsTheFlagOfTheWheelsOwnRecord) {
    Vehicle();
    WakeVehicleWheelOfObject(*legacy, *physics, *wheels[1]);
    EXPECT_EQ(Flag(1), 0);
    EXPECT_EQ(Flag(0), 1);
    WakeVehicleWheelOfObject(*legacy, *physics, *wheels[0]);
    EXPECT_EQ(Flag(0), 0);
}

TEST_F(WheelWake, ObjectsThatAreNoWheelsChangeNothing) {
    Vehicle();
    _ZdObj2_* plain = NewObject();  // no links
    WakeVehicleWheelOfObject(*legacy, *physics, *plain);
    _ZdObj2_* stranger = NewObject();  // linked to the group, but no wheel joint names it
    stranger->AddSpecialProps(kSpecialJointGroup, Value(group));
    WakeVehicleWheelOfObject(*legacy, *physics, *stranger);
    _ZdObj2_* badLink = NewObject();
    badLink->AddSpecialProps(kSpecialJointGroup, Value(4711));
    WakeVehicleWheelOfObject(*legacy, *physics, *badLink);
    EXPECT_EQ(Flag(0) + Flag(1), 2);
    // A body without car props, or with a stale index.
    physics->RemoveCarProps(car);
    WakeVehicleWheelOfObject(*legacy, *physics, *wheels[0]);
    for (SpecialChain* l = wheels[0]->special; l; l = l->next) l->value.userData = Value(-1);
    WakeVehicleWheelOfObject(*legacy, *physics, *wheels[0]);
}

} // namespace
