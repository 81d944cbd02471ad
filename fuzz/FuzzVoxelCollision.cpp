// Fuzz target: voxel-segment collision from untrusted bytes. Small occupancy layers
// (three voxel patterns) sit in the legacy world's collection slots; legacy objects
// from the object set-up get random kind words, classes, scene spheres and volumes
// (spheres, capsules, boxes, small hierarchies and voxel segments with random packed
// words, cell masks and layer handles); then every object goes through the case table,
// free spheres and points meet random objects, rays cross the scene, and the primitive
// and hierarchy walks run on random segments with and without the mask cache.
//
// Checks: no crash; nothing is read outside a BT (every BT's data is handed out as a
// heap copy of exactly 64 bytes, freed when the handle moves on, so a read past it or
// through a stale pointer is a sanitizer report); no candidate keeps its collected
// mark; every candidate-list node, volume record and segment is back in its pool.

#include "game_core/LegacyObjectSetup.h"
#include "kqPhys/KqCDHierarchy.h"
#include "kqPhys/KqCDPrim.h"
#include "kqPhys/KqCDVSegm.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacyScene/LegacyObjCD.h"
#include "kqRendScene/LegacyScene/SceneCell.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/TCont.h"

#include "Database/LayerManager.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

namespace db = yq::database;

struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t Byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    std::uint32_t Word() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
        return v;
    }
    // Mostly positions near the layers, sometimes raw bits (NaN, infinities, huge).
    float Float() {
        const std::uint8_t tag = Byte();
        if (tag < 220) return float(std::int8_t(Byte())) * 8.0f + float(tag % 16);
        const std::uint32_t bits = Word();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    // A size: mostly positive and within a few voxels, sometimes anything.
    float Radius() {
        const std::uint8_t tag = Byte();
        return tag < 200 ? float(Byte() % 96) + float(tag % 4) * 0.25f : Float();
    }
    std::int32_t Int() {
        const std::uint8_t tag = Byte();
        if (tag < 230) return std::int32_t(std::int8_t(Byte())) * 8 + tag % 8;
        return std::int32_t(Word());
    }
    yq::Vec3f Vec() { return yq::Vec3f(Float(), Float(), Float()); }
};

// A read cursor whose BT data is a heap copy of exactly one BT, freed on every move.
class GuardedCursor final : public db::IBtCursor {
public:
    explicit GuardedCursor(std::unique_ptr<db::IBtCursor> c) : c_(std::move(c)) {}
    bool MoveTo(std::int32_t l, const db::Vec3i& p) override {
        copy_.reset();
        return c_->MoveTo(l, p);
    }
    bool MoveTo(const db::Vec3i& p) override {
        copy_.reset();
        return c_->MoveTo(p);
    }
    bool IsBlockOne() override { return c_->IsBlockOne(); }
    bool IsBlockZero() override { return c_->IsBlockZero(); }
    bool Exists() override { return c_->Exists(); }
    bool HasBlockOrChildren(bool childrenOnly) override { return c_->HasBlockOrChildren(childrenOnly); }
    const std::uint8_t* GetReadData() override {
        const std::uint8_t* d = c_->GetReadData();
        copy_.reset();
        if (!d) return nullptr;
        copy_.reset(new std::uint8_t[64]);
        std::memcpy(copy_.get(), d, 64);
        return copy_.get();
    }
    std::uint8_t GetValue() override { return c_->GetValue(); }
    std::uint32_t GetBlockIndex() override { return c_->GetBlockIndex(); }
    bool InSharedStore() override { return c_->InSharedStore(); }
    std::uint8_t* GetWriteData(bool& created) override { return c_->GetWriteData(created); }
    void Remove() override { c_->Remove(); }
    void SetValue(std::uint8_t v) override { c_->SetValue(v); }
    void SetBlockIndex(std::uint32_t i, bool replace, bool& attached) override {
        c_->SetBlockIndex(i, replace, attached);
    }

private:
    std::unique_ptr<db::IBtCursor> c_;
    std::unique_ptr<std::uint8_t[]> copy_;
};

class GuardedStorage final : public db::IBtStorage {
public:
    explicit GuardedStorage(std::unique_ptr<db::IBtStorage> s) : s_(std::move(s)) {}
    std::unique_ptr<db::IBtCursor> CreateReadCursor(std::int32_t l, const db::Vec3i& p) override {
        return std::make_unique<GuardedCursor>(s_->CreateReadCursor(l, p));
    }
    std::unique_ptr<db::IBtCursor> CreateCursor(std::int32_t l, const db::Vec3i& p) override {
        return std::make_unique<GuardedCursor>(s_->CreateCursor(l, p));
    }
    std::uint64_t GetBtCount(std::uint32_t l) const override { return s_->GetBtCount(l); }
    std::uint64_t GetSharedBtCount(std::uint32_t l) const override { return s_->GetSharedBtCount(l); }
    std::int32_t GetLevelCount() const override { return s_->GetLevelCount(); }
    db::Box3i GetBounds() const override { return s_->GetBounds(); }
    void SetBlockStore(db::BlockStore* b) override { s_->SetBlockStore(b); }
    bool Load(db::RecordReader& r) override { return s_->Load(r); }
    bool Save(db::RecordWriter& w) override { return s_->Save(w); }
    void RemoveAll() override { s_->RemoveAll(); }

private:
    std::unique_ptr<db::IBtStorage> s_;
};

// A layer set with three layers: two LODs of 16-unit voxels, one LOD only (no coarser
// level), and none; `pattern` picks the voxels (sparse, a dense block, both).
std::unique_ptr<db::LayerManager> MakeLayers(int pattern) {
    auto set = db::LayerManager::CreateInMemory(13);
    if (!set) return nullptr;
    db::Layer* full = set->GetLayer(std::int32_t(set->AddLayer()));
    full->AddLod(3, 4);
    full->AddNextLod();
    db::Layer* single = set->GetLayer(std::int32_t(set->AddLayer()));
    single->AddLod(3, 4);
    set->AddLayer();
    std::uint32_t seed = 12345u + std::uint32_t(pattern);
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
    if (pattern != 1)
        for (int i = 0; i < 400; ++i) {
            const db::Vec3i p{int(next() % 64) * 16, int(next() % 64) * 16, int(next() % 64) * 16};
            full->GetLod(0)->SetVoxel(p);
            if (i & 1) single->GetLod(0)->SetVoxel(p);
        }
    if (pattern != 0)
        for (int z = 0; z < 12; ++z)
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 12; ++x)
                    if ((x ^ y ^ z) & 3) full->GetLod(0)->SetVoxel({(x + 10) * 16, y * 16, (z + 4) * 16});
    for (db::Layer* l : {full, single}) l->storage = std::make_unique<GuardedStorage>(std::move(l->storage));
    return set;
}

// The legacy world, made once: building layer sets costs far more than a test of them,
// and the walks only read the layers. Collection slots 0 to 2 hold the three patterns;
// slot 3 stays empty.
LegacySceneWorld& World() {
    static LegacySceneWorld* w = [] {
        auto* world = new LegacySceneWorld();
        for (int c = 0; c < 3; ++c) world->collections[c] = MakeLayers(c);
        return world;
    }();
    return *w;
}

std::uint32_t LayerHandle(Reader& r) {
    const std::uint8_t b = r.Byte();
    if (b >= 240) return r.Word();
    return std::uint32_t(b % 5) | std::uint32_t((b >> 3) % 4) << 16;
}

_KqVSegm RandomSegment(Reader& r) {
    _KqVSegm s;
    s.layer = LayerHandle(r);
    const std::uint8_t b = r.Byte();
    if (b < 150) s.layer &= 0xFFFF0003u;
    if (b < 200) {
        // Mostly sane: LOD 0 and cells of 16 voxels over the layers, sometimes another
        // LOD or exponent, small grid positions.
        KqVSegmFields f;
        f.level = b < 150 ? 0 : b % 3;
        f.cellExponent = b < 150 ? 8 : 6 + (b >> 2) % 5;
        for (int a = 0; a < 3; ++a) {
            f.counts[a] = 1 + r.Byte() % 4;
            f.grid[a] = b < 150 ? r.Byte() % 3 : std::int8_t(r.Byte()) / 16;
        }
        s = KqVSegmPack(s.layer, f);
    } else {
        s.packed = r.Word();
        s.xy = std::int32_t(r.Word());
        s.z = std::int32_t(r.Word());
    }
    s.cellMask = (r.Byte() & 1) ? ~std::uint64_t(0) : (std::uint64_t(r.Word()) << 32 | r.Word());
    return s;
}

_ZdvHierarchyElm* RandomChain(Reader& r, int depth) {
    const int count = 1 + r.Byte() % 3;
    _ZdvHierarchyElm* chain = nullptr;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t kind = r.Byte() % 5;
        _ZdvHierarchyElm* child = depth < 2 && (r.Byte() & 1) ? RandomChain(r, depth + 1) : nullptr;
        _ZdvHierarchyElm* e = nullptr;
        if (kind == _ZdvHierarchyElm::kCapsule) {
            const yq::Vec3f d = r.Vec();
            const float l = d.Length();
            Capsulef c{{r.Float(), r.Float(), r.Float()},
                       {l > 0 ? d.x / l : 1, l > 0 ? d.y / l : 0, l > 0 ? d.z / l : 0},
                       r.Radius(),
                       r.Radius()};
            e = _ZdvHierarchyElm::Create(kind, chain, child, &c);
        } else if (kind == _ZdvHierarchyElm::kFace) {
            _ZdvFacef32 f{};
            f.normal[1] = 1;
            for (auto& v : f.v)
                for (float& x : v) x = r.Float();
            e = _ZdvHierarchyElm::Create(kind, chain, child, &f);
        } else if (kind == _ZdvHierarchyElm::kSphi) {
            const Sphere<int> s{{r.Int(), r.Int(), r.Int()}, r.Int()};
            e = _ZdvHierarchyElm::Create(kind, chain, child, &s);
        } else {
            const Sphere<float> s{{r.Float(), r.Float(), r.Float()}, r.Radius()};
            e = _ZdvHierarchyElm::Create(kind, chain, child, kind ? &s : nullptr);
        }
        if (!e) {
            _ZdvHierarchyElm::FreeTree(child);
            break;
        }
        chain = e;
    }
    return chain;
}

class CaseSetup : public LegacyPhysics::LegacyObjectSetup {
public:
    using LegacyObjectSetup::AddCDClass;
    using LegacyObjectSetup::LegacyObjectSetup;
};

void Check(bool ok) {
    if (!ok) std::abort();
}

struct PoolCounts {
    std::uint32_t nodes, cells, segments, volumes, objects, elms;
    static PoolCounts Now() {
        return {GetTypeRecord<ObjChain>()->GetUsedCount(),   GetTypeRecord<CellChain>()->GetUsedCount(),
                GetTypeRecord<_KqVSegm>()->GetUsedCount(),   GetTypeRecord<_KqCDVolumeStruc>()->GetUsedCount(),
                GetTypeRecord<_ZdObj2_>()->GetUsedCount(),   GetHierarchyElmPool()->GetUsedCount()};
    }
    bool operator==(const PoolCounts&) const = default;
};

void NoMarks(LegacySceneWorld& w) {
    for (std::int32_t i = 0; i < std::int32_t(w.objects.Capacity()); ++i)
        if (const _ZdObj2_* o = w.objects.Find(i)) Check(!(o->flags & _ZdObj2_::kCollected));
}

void Run(Reader& r) {
    LegacySceneWorld* legacy = &World();
    auto physics = std::make_unique<_KqPhysWorld>();
    const std::int32_t corner[3] = {-4096, -4096, -4096};
    legacy->SetWorldCube(corner, 1 << 14, 6);
    physics->SetCollisionMatrix(1);
    physics->AddCDClass("none", 0);
    physics->AddCDClass("a", 0);
    physics->AddCDClass("b", 1);
    physics->SetCollides(0, 0, true);
    physics->SetCollides(1, 0, r.Byte() & 1);
    if (r.Byte() & 1) physics->btMaskCache.Init(std::int64_t(r.Byte()) * 64);
    CaseSetup setup(*legacy, *physics);

    std::vector<_ZdObj2_*> objects;
    const int count = 1 + r.Byte() % 8;
    for (int i = 0; i < count; ++i) {
        const yq::Mat4f m = yq::Mat4f::Translation(r.Vec());
        const std::int32_t id = setup.CreateLegacyObject("o", &m, std::int32_t(r.Byte()) * 8);
        _ZdObj2_* o = setup.Object(id);
        if (!o) continue;
        const std::int32_t wc = setup.AddCDClass();
        if (_KqCDVolumeStruc* v = legacy->volumes.Find(wc)) {
            switch (r.Byte() % 5) {
                case 1: v->SetSphere(Sphere<int>{{r.Int(), r.Int(), r.Int()}, r.Int()}); break;
                case 2: {
                    const yq::Vec3f d = r.Vec();
                    const float l = d.Length();
                    v->SetCapsule(Capsulef{{r.Float(), r.Float(), r.Float()},
                                           {l > 0 ? d.x / l : 1, l > 0 ? d.y / l : 0, l > 0 ? d.z / l : 0},
                                           r.Float(),
                                           r.Float()});
                    break;
                }
                case 3: {
                    ZdCDOBBm4 b;
                    for (int k = 0; k < 3; ++k) b.centre[k] = r.Float(), b.halfExtents[k] = r.Float();
                    v->SetOBox(b);
                    break;
                }
                default: break;
            }
            const std::uint8_t complex = r.Byte() % 3;
            if (complex == 1) {
                v->SetComplexVolume(_KqCDVolumeStruc::kHierarchy, RandomChain(r, 0));
            } else if (complex == 2) {
                if (auto* s = TCont::Alloc<_KqVSegm>()) {
                    *s = RandomSegment(r);
                    v->SetComplexVolume(_KqCDVolumeStruc::kVoxelSegment, s);
                }
            }
            o->SetCDVolumes(*legacy, -1, wc);
        }
        // Random declared kinds, histogram bit and class over what the volume says.
        if (r.Byte() & 1) o->flags = (o->flags & ~(0x1Fu << 4)) | std::uint32_t(r.Byte() % 32) << 4;
        if (r.Byte() & 1) o->flags |= 0x8000u;
        o->physicsIndex = std::int32_t(r.Byte() % 6) - 1;
        o->radius = (r.Byte() & 7) ? CDTruncSat(r.Radius() * 8.0f) : r.Int();
        if (r.Byte() % 4) SceneCell::InsertObject(*legacy, legacy->root, o, false);
        objects.push_back(o);
    }

    const PoolCounts before = PoolCounts::Now();
    const int rounds = 1 + r.Byte() % 6;
    for (int i = 0; i < rounds && !objects.empty(); ++i) {
        _ZdObj2_* o = objects[r.Byte() % objects.size()];
        ZdCDRec rec(float(r.Byte() % 64));
        rec.contactLimit = 1 + r.Byte() % 8;
        rec.listCapacity = r.Byte() % 4;
        CDDebugList list;
        if (r.Byte() % 4 == 0) rec.debugList = &list;
        switch (r.Byte() % 4) {
            case 0: CDCollideObject(*legacy, *physics, o, rec); break;
            case 1: CDCollideFreeSphere(*legacy, *physics, Sphere<float>{{r.Float(), r.Float(), r.Float()}, r.Radius()},
                                        o, rec);
                break;
            case 2: CDCollidePoint(*legacy, *physics, r.Vec(), o, rec); break;
            default: {
                const yq::Vec3f d = r.Vec();
                const float l = d.Length();
                ZdCDRaySegm s{{r.Float(), r.Float(), r.Float()},
                              {l > 0 ? d.x / l : 1, l > 0 ? d.y / l : 0, l > 0 ? d.z / l : 0},
                              r.Float()};
                // Rays through the scene's own ray path or through the pair walk, with a
                // class of none, an unknown one or a real one.
                if (r.Byte() % 2)
                    CDCollideSegment(*legacy, *physics, s, std::int32_t(r.Byte() % 4) - 1, rec);
                else
                    CollideSegmentWithScene(*legacy, s, -1, rec);
            }
        }
        rec.debugList = nullptr;
        NoMarks(*legacy);
        Check(PoolCounts::Now().nodes == before.nodes);
        Check(PoolCounts::Now().cells == before.cells);
    }

    // The walks directly on random segments.
    const int walks = r.Byte() % 4;
    for (int i = 0; i < walks; ++i) {
        _KqVSegm s = RandomSegment(r);
        ZdCDVSegmCursor cursor(s, legacy->FindSegmentLayer(s.layer), (r.Byte() & 1) ? &physics->btMaskCache : nullptr);
        ZdCDRec rec(float(r.Byte() % 32));
        rec.contactLimit = 1 + r.Byte() % 16;
        switch (r.Byte() % 7) {
            case 0: ZdVolumeCDVSegmSphf(Sphere<float>{{r.Float(), r.Float(), r.Float()}, r.Radius()}, cursor, rec, 0); break;
            case 1: ZdVolumeCDVSegmSphi(Sphere<int>{{r.Int(), r.Int(), r.Int()}, r.Int()}, cursor, rec, 1); break;
            case 2: ZdVolumeCDVSegmPoint(r.Vec(), cursor, rec, 0); break;
            case 3: {
                ZdCDOBBm4 b;
                for (int k = 0; k < 3; ++k) b.centre[k] = r.Float(), b.halfExtents[k] = r.Float();
                ZdVolumeCDVSegmBox(b, cursor, rec, 0);
                break;
            }
            case 4: ZdVolumeCDVSegmSegm(ZdCDRaySegm{{r.Float(), r.Float(), r.Float()}, {1, 0, 0}, r.Float()}, cursor, rec, 0);
                break;
            case 5: ZdVolumeCDVSegmCaps(Capsulef{{r.Float(), r.Float(), r.Float()}, {0, 1, 0}, r.Radius(), r.Radius()},
                                        cursor, rec, 1);
                break;
            default: {
                _ZdvHierarchyElm* chain = RandomChain(r, 0);
                const std::int32_t n = ZdVolumeCDHieVSegm(chain, cursor, rec, r.Byte() & 1);
                Check(n == 0 || n == rec.contactCount);
                _ZdvHierarchyElm::FreeTree(chain);
            }
        }
        Check(!(rec.deepestDepth < 0.0f));
    }
    physics->ResetBtMaskCache();

    for (_ZdObj2_* o : objects) {
        o->ReleaseCDVolumes(*legacy, true);
    }
    legacy->Destroy(false);
    physics->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const PoolCounts start = PoolCounts::Now();
    Reader r{data, size};
    Run(r);
    const PoolCounts end = PoolCounts::Now();
    // Everything the input made went back: list nodes, cells, segments, volume records,
    // objects and hierarchy elements.
    Check(end == start);
    return 0;
}
