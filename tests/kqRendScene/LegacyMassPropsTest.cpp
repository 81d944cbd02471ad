// Mass properties by sampling a legacy object's volume.
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacyScene/LegacyMassProps.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace {

using legacy_test::LegacyLogCapture;

class MassProps : public ::testing::Test {
protected:
    void TearDown() override { w->Destroy(true); }
    // A ball of the given radius (scene units) at the origin: its scene sphere is its volume.
    _ZdObj2_* Ball(std::int32_t radius) {
        _ZdObj2_* o = AllocZdObj2(true);
        const std::int32_t i = w->objects.Add(true);
        w->objects[i] = o;
        o->SetOidx(i);
        EXPECT_EQ(o->InitJoint(*w, nullptr, false), 0);
        o->radius = radius;
        o->wcVolume = -1;
        o->ocVolume = -1;
        o->physicsIndex = 1;  // a physics object: the probes pass only collidees with a class
        return o;
    }
    std::unique_ptr<LegacySceneWorld> w = std::make_unique<LegacySceneWorld>();
    std::unique_ptr<_KqPhysWorld> pw = std::make_unique<_KqPhysWorld>();
};

TEST_F(MassProps, BallOfOneMetreMatchesTheSolidSphere) {
    // probe radius: -1 points, 0 half a cell
    for (const float probe : {-1.0f, 0.0f}) {
        LegacyLogCapture log;
        _ZdObj2_* o = Ball(8192);
        _KqPhysMassProps mp(*w, *pw, o, 1000.0f, 8000, true, probe, nullptr);
        EXPECT_EQ(mp.totalSamples, 8000);
        EXPECT_FLOAT_EQ(mp.cellSize[0], 0.1f);
        EXPECT_EQ(mp.shapeKind, 2);
        const double solid = 4.0 / 3.0 * std::numbers::pi * 1000.0;
        if (probe < 0) {
            EXPECT_NEAR(mp.mass, solid, solid * 0.03);
            EXPECT_NEAR(mp.inertiaDiag[0], 0.4 * solid, 0.4 * solid * 0.05);
            EXPECT_NE(log.Text().find("(use_sph=0)"), std::string::npos) << log.Text();
        } else {
            EXPECT_GT(mp.mass, solid) << "sphere probes touch cells just outside";
            EXPECT_NE(log.Text().find("(use_sph=1)"), std::string::npos) << log.Text();
        }
        EXPECT_NEAR(mp.volume * 1000.0f, mp.mass, 1e-2f * mp.mass);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(mp.com[k], 0.0f, 1e-4f);
        EXPECT_NEAR(mp.inertiaDiag[0], mp.inertiaDiag[2], mp.inertiaDiag[0] * 1e-3f);
        EXPECT_NEAR(mp.inertia[1], 0.0f, mp.inertiaDiag[0] * 1e-3f);
        EXPECT_EQ(mp.inertia[4], mp.inertiaDiag[1]);
        const std::string text = log.Text();
        EXPECT_NE(text.find("KqPhysGenCalcMassProps:  scanning with samples_res=(20,20,20) "
                            "sample_dims=(0.100,0.100,0.100)m mat=not_set density=1000.0kg/m3"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("of total samples=8,000 ("), std::string::npos) << text;
        EXPECT_NE(text.find("using CoM=Yes CoMOc=("), std::string::npos) << text;
        w->Destroy(true);
    }
}

// A solid cube of 1 m whose box is exactly the cube: its hierarchy is one ball of 0.05 m
// at the centre of every 0.1 m cell (object units), so the tree's box is the cube and
// every cell centre lies in the volume.
_ZdObj2_* SolidCube(LegacySceneWorld& w, const float centre[3]) {
    _ZdObj2_* o = AllocZdObj2(true);
    const std::int32_t i = w.objects.Add(true);
    w.objects[i] = o;
    o->SetOidx(i);
    EXPECT_EQ(o->InitJoint(w, nullptr, false), 0);
    o->radius = 8192;
    o->wcVolume = -1;
    o->physicsIndex = 1;  // a physics object: the probes pass only collidees with a class
    o->flags = 2u << 6;  // complex volume: a hierarchy in object coordinates
    const std::int32_t v = w.volumes.Add(true);
    auto* vol = TCont::Alloc<_KqCDVolumeStruc>();
    *vol = _KqCDVolumeStruc{};
    w.volumes[v] = vol;
    o->ocVolume = v;
    _ZdvHierarchyElm* chain = nullptr;
    for (int z = 0; z < 10; ++z)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                const int cell[3] = {x, y, z};
                Sphere<float> s{};
                for (int k = 0; k < 3; ++k) s.centre[k] = centre[k] + (float(cell[k]) + 0.5f) * 819.2f - 4096.0f;
                s.radius = 409.6f;
                chain = _ZdvHierarchyElm::Create(_ZdvHierarchyElm::kSphf, chain, nullptr, &s);
                EXPECT_NE(chain, nullptr);
            }
    vol->SetComplexVolume(_KqCDVolumeStruc::kHierarchy, chain);
    return o;
}

TEST_F(MassProps, SolidCubeOfOneMetreSumsOverItsCellCentres) {
    struct Case {
        float centreM[3];
        bool aboutCoM;
        float ixx, ixy, izz;
        const char* rows;
    } cases[] = {
        // About the centre: 2 x 100 x 0.825 x 1 kg, not the continuous 166.67.
        {{0, 0, 0}, true, 165.0f, 0.0f, 165.0f, "finalT=(165.000,"},
        // About the origin 1 m off in x and y: 1,000 kg x 1 m^2 more, and the products.
        {{1, 1, 0}, false, 1165.0f, -1000.0f, 2165.0f, "finalT=(1165.000,-1000.000,"},
    };
    for (const Case& c : cases) {
        LegacyLogCapture log;
        const float centre[3] = {c.centreM[0] * 8192.0f, c.centreM[1] * 8192.0f, c.centreM[2] * 8192.0f};
        _ZdObj2_* o = SolidCube(*w, centre);
        _KqPhysMassProps mp(*w, *pw, o, 1000.0f, 1000, c.aboutCoM, 0.0f, nullptr);
        EXPECT_EQ(mp.totalSamples, 1000);
        EXPECT_EQ(mp.hits, 1000);
        EXPECT_NEAR(mp.mass, 1000.0f, 0.05f);
        EXPECT_NEAR(mp.volume, 1.0f, 1e-4f);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(mp.cellSize[k], 0.1f, 1e-5f);
            EXPECT_NEAR(mp.com[k], c.centreM[k], 1e-4f);
            EXPECT_NEAR(mp.comVox[k], centre[k], 1.0f);
        }
        EXPECT_NEAR(mp.inertiaDiag[0], c.ixx, 0.05f);
        EXPECT_NEAR(mp.inertiaDiag[1], c.ixx, 0.05f);
        EXPECT_NEAR(mp.inertiaDiag[2], c.izz, 0.05f);
        EXPECT_NEAR(mp.inertia[1], c.ixy, 0.05f);
        EXPECT_NEAR(mp.inertia[3], c.ixy, 0.05f);
        EXPECT_NEAR(mp.inertia[2], 0.0f, 0.05f);
        const std::string text = log.Text();
        EXPECT_NE(text.find("samples_res=(10,10,10) sample_dims=(0.100,0.100,0.100)m"), std::string::npos) << text;
        EXPECT_NE(text.find("(use_sph=1) hits=1,000 of total samples=1,000 (100.0%)"), std::string::npos) << text;
        EXPECT_NE(text.find(c.rows), std::string::npos) << text;
        w->Destroy(true);
    }
}

TEST_F(MassProps, RefusalsLeaveTheRecordZeroAndWarn) {
    struct Case {
        const char* what;
        std::int32_t radius;
        std::uint64_t samples;
        const char* warning;  // null: accepted
    } cases[] = {
        {"one sample is one cell", 8192, 0, "Did not find suitable isect samples (or any at all) with CD rep"},
        {"box below a centimetre", 40, 1000, "Could not determine an usable AABB of CD volume"},
        {"no box at all", 0, 1000, "Could not determine an usable AABB of CD volume"},
        {"just above a centimetre", 41, 1000, nullptr},
    };
    for (const Case& c : cases) {
        LegacyLogCapture log;
        _ZdObj2_* o = Ball(c.radius);
        o->name.Set("rock");
        _KqPhysMassProps mp(*w, *pw, o, 500.0f, c.samples, false, -1.0f, "granite");
        if (c.warning) {
            EXPECT_EQ(mp.hits, 0) << c.what;
            EXPECT_EQ(mp.mass, 0.0f) << c.what;
            EXPECT_EQ(mp.shapeKind, 0) << c.what;
            EXPECT_EQ(mp.density, 500.0f) << c.what;
            EXPECT_NE(log.TextInColour(14).find(std::string("Warning: KqPhysGenCalcMassProps: ") + c.warning +
                                                " of obj with oidx=" + std::to_string(o->oidx) +
                                                " name=\"rock\" path=\"\"\n"),
                      std::string::npos)
                << c.what << ": " << log.Text();
        } else {
            EXPECT_GT(mp.hits, 3) << c.what;
            EXPECT_NE(log.Text().find("mat=granite"), std::string::npos) << c.what;
            EXPECT_NE(log.Text().find("using CoM=No"), std::string::npos) << c.what;
        }
        w->Destroy(true);
    }
}

// A hierarchy of one ball at the origin: the tree's box is the ball's, edges of twice
// its radius (as the float the box holds).
_ZdObj2_* OneBallTree(LegacySceneWorld& w, float radius) {
    _ZdObj2_* o = AllocZdObj2(true);
    const std::int32_t i = w.objects.Add(true);
    w.objects[i] = o;
    o->SetOidx(i);
    EXPECT_EQ(o->InitJoint(w, nullptr, false), 0);
    o->radius = 8192;
    o->wcVolume = -1;
    o->flags = 2u << 6;  // complex volume: a hierarchy in object coordinates
    const std::int32_t v = w.volumes.Add(true);
    auto* vol = TCont::Alloc<_KqCDVolumeStruc>();
    *vol = _KqCDVolumeStruc{};
    w.volumes[v] = vol;
    o->ocVolume = v;
    Sphere<float> s{};
    s.radius = radius;
    _ZdvHierarchyElm* chain = _ZdvHierarchyElm::Create(_ZdvHierarchyElm::kSphf, nullptr, nullptr, &s);
    EXPECT_NE(chain, nullptr);
    vol->SetComplexVolume(_KqCDVolumeStruc::kHierarchy, chain);
    return o;
}

// One centimetre is 81.92 units: a box whose largest edge is that long is usable, one of
// 81.91 units is not.
TEST_F(MassProps, BoxOfOneCentimetreIsUsableAndJustBelowIsNot) {
    struct Case {
        float edge;
        bool usable;
    } cases[] = {{81.92f, true}, {81.91f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edge);
        LegacyLogCapture log;
        _ZdObj2_* o = OneBallTree(*w, c.edge * 0.5f);
        _KqPhysMassProps mp(*w, *pw, o, 1000.0f, 1000, true, 0.0f, nullptr);
        const bool refused =
            log.Text().find("Could not determine an usable AABB of CD volume") != std::string::npos;
        EXPECT_EQ(refused, !c.usable) << log.Text();
        if (c.usable) {
            EXPECT_EQ(mp.totalSamples, 1000);
            EXPECT_GT(mp.hits, 3);
        } else {
            EXPECT_EQ(mp.hits, 0);
        }
        w->Destroy(true);
    }
}

TEST_F(MassProps, NullObjectKeepsTheDefaults) {
    _KqPhysMassProps mp(*w, *pw, nullptr, 7.0f, 100, true, 0.0f, nullptr);
    EXPECT_EQ(mp.density, 7.0f);
    EXPECT_EQ(mp.aboutCoM, 1);
    EXPECT_EQ(mp.hits, 0);
    EXPECT_EQ(mp.totalSamples, 0);
}

}  // namespace
