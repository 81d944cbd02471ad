#pragma once
// A physics world of its own per test, with a small table of legacy objects that the
// test fills (live ids, flags, kinetic props, class, dynamic props, transform, sphere).

#include "kqPhys/KqPhysStep.h"
#include "kqPhys/KqPhysWorld.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace phys_test {

struct FakeObject {
    std::uint32_t flags = 1;
    std::string name;
    std::string path;
    KqObjField<KqPhysKineticProps*> kinetic = nullptr;
    std::int32_t classIndex = 0;
    std::int32_t dynPropsIndex = -1;
    bool hasTransform = true;
    float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::int32_t sphere[4] = {0, 0, 0, 8192};
    float size = 8192.0f;
    std::int32_t cellsResult = 0;
    int inCells = 0;

    void SetPosition(float x, float y, float z) {
        transform[12] = x;
        transform[13] = y;
        transform[14] = z;
        sphere[0] = std::int32_t(x);
        sphere[1] = std::int32_t(y);
        sphere[2] = std::int32_t(z);
    }
};

class FakeObjects final : public KqPhysObjects {
public:
    std::map<std::int32_t, FakeObject> table;
    // Runs inside every lookup (a test that needs a slow caller sets it).
    void (*onFind)() = nullptr;

    bool Find(std::int32_t id, KqPhysObjectView& out) override {
        if (onFind) onFind();
        auto it = table.find(id);
        if (it == table.end()) return false;
        FakeObject& o = it->second;
        out.object = &o;
        out.flags = o.flags;
        out.name = o.name.c_str();
        out.path = o.path.c_str();
        out.kinetic = &o.kinetic;
        out.classIndex = o.classIndex;
        out.dynPropsIndex = o.dynPropsIndex;
        out.hasTransform = o.hasTransform;
        std::memcpy(out.transform, o.transform, sizeof out.transform);
        for (int k = 0; k < 4; ++k) out.sphere[k] = o.sphere[k];
        out.size = o.size;
        return true;
    }
    std::int32_t AddToCells(std::int32_t id) override {
        FakeObject& o = table.at(id);
        if (o.cellsResult == 0) ++o.inCells;
        return o.cellsResult;
    }
    std::int32_t RemoveFromCells(std::int32_t id) override {
        --table.at(id).inCells;
        return 0;
    }
};

// A world with the fake object table; objects' kinetic props go back to their pool at
// the end.
struct PhysWorldFixture {
    std::unique_ptr<_KqPhysWorld> world = std::make_unique<_KqPhysWorld>();
    FakeObjects objects;

    PhysWorldFixture() { world->objects = &objects; }
    ~PhysWorldFixture() {
        world.reset();
        for (auto& [id, o] : objects.table) KqPhysKineticProps::Destroy(o.kinetic, true);
    }

    // A live object with kinetic props in `domain`.
    FakeObject& AddMover(std::int32_t id, std::int32_t domain = 1) {
        FakeObject& o = objects.table[id];
        o.name = "obj" + std::to_string(id);
        o.kinetic = KqPhysKineticProps::Create();
        o.kinetic->domain = domain;
        return o;
    }
    // Dynamic props of the given mass for the object.
    void GiveMass(FakeObject& o, float mass) {
        o.dynPropsIndex = world->AddDynProps(true);
        world->FindDynProps(o.dynPropsIndex)->SetMass(mass);
    }
};

} // namespace phys_test
