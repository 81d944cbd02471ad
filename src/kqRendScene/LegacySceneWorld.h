#pragma once
// The legacy scene world: the one process-wide container of the older scene database.
// It owns the scene objects with their collision volumes, the meshes, joints and mesh
// objects that place them, the scene-cell octree over the world cube, four voxel
// collection slots (one layer manager each) and its materials. Physics and the project
// core look objects, meshes and volumes up by index; the world scene fills the
// collection slots and tears the world down (Destroy) when it goes.
//
// Threads: the world is used on the frame thread. The mesh, entity-path, animation and
// collision-volume tables carry a mutex for other modules' allocations; the object table
// and the octree have none.

#include "kq_t/LegacyMaterial.h"
#include "kq_t/Bitmap.h"
#include "kqRendScene/LegacyScene/LegacyObjects.h"
#include "kqRendScene/LegacyScene/SceneCell.h"
#include "kq_t/SlotArray.h"

#include "Database/LayerManager.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class OGLTextureTable;
using LayerManager = yq::database::LayerManager;

// One registry member of the legacy scene world: a slot table with a recursive mutex
// beside it, followed by 32 entries.
struct LegacyWorldRegistry {
    struct Entry {
        std::uint8_t head[32];
        std::int32_t values[8];
    };

    SlotArray<std::int32_t> slots;
    std::recursive_mutex mutex;
    Entry entries[32];

    explicit LegacyWorldRegistry(bool clear = true) { Construct(clear); }
    // An empty registry: no slots, free head 0; with `clear`, the first 32 bytes of
    // every entry zeroed.
    void Construct(bool clear);
};

// The legacy mesh (pooled). Its release frees the first array, then the second,
// then empties the vector; releasing twice is harmless.
struct _ZdMesh_ {
    struct FirstArray {
        std::int32_t count = 0;
        std::int32_t capacity = 0;
        std::uint64_t extra = 0; // left alone by the release (3 for an object's own mesh)
        void* data = nullptr;    // C heap
    };
    struct SecondArray {
        std::uint32_t extra = 0; // left alone by the release (21 for an object's own mesh)
        std::int32_t count = 0;
        std::int32_t capacity = 0;
        void* data = nullptr;    // C heap
    };

    FirstArray first;
    SecondArray second;
    std::vector<std::int32_t> parts;

    void ReleaseFirstArray();
    static void ReleaseSecondArray(SecondArray& array);
    void Release();
};
inline void ReleasePooledMembers(_ZdMesh_& m) { m.Release(); }

// Meshes are taken and given back by many threads (physics, volume video): each thread
// keeps its own cache of the pool's elements, returned to the pool when it ends.
YQ_TCONT_THREAD_CACHED(_ZdMesh_);

// A camera or entity path: its element buffer and two names.
struct LegacyEntityPath {
    std::uint64_t link = 0;  // the pool's while free
    std::int32_t elementCount = 0;
    void* elements = nullptr;  // C heap
    TStr2 name;
    TStr2 target;
};
void ReleasePooledMembers(LegacyEntityPath& p);

// A basic animation record with its name.
struct _KqBasicAnim {
    std::uint64_t link = 0;
    TStr2 name;
    std::int32_t frames = 0;
};
inline void ReleasePooledMembers(_KqBasicAnim& a) { a.name.Free(); }

// The particle records of the world's tables: each carries a name; their contents are
// the particle system's.
struct _KqParticleRendClass {
    std::uint64_t link = 0;
    TStr2 name;
};
struct _KqParticleGen {
    std::uint64_t link = 0;
    TStr2 name;
};
struct _KqParticleEmitter {
    std::uint64_t link = 0;
    TStr2 name;
};
struct _KqParticleEmitterParams {
    std::uint64_t link = 0;
    TStr2 name;
};
struct _KqParticleSystem {
    std::uint64_t link = 0;
};
inline void ReleasePooledMembers(_KqParticleRendClass& r) { r.name.Free(); }
inline void ReleasePooledMembers(_KqParticleGen& r) { r.name.Free(); }
inline void ReleasePooledMembers(_KqParticleEmitter& r) { r.name.Free(); }
inline void ReleasePooledMembers(_KqParticleEmitterParams& r) { r.name.Free(); }

using PointChain = _TSimpleChain_<yq::TVector3<float>>;

// One of the world's four point-bitmap groups: elements of up to 16 bitmaps and a
// chain of points each. The world owns them and releases them in Destroy.
struct PointBitmapGroup {
    struct Element {
        Bitmap entries[16];
        std::int32_t entryCount = 0;
        PointChain* points = nullptr;
    };
    std::uint32_t capacity = 0;
    std::uint32_t count = 0;  // elements in use
    std::unique_ptr<Element[]> elements;

    // Empties the group: every element's bitmaps and points, from the last in use down.
    void Release();
};

// The particle tables' name list: names with an owned buffer beside them.
struct ParticleNameList {
    std::int32_t count = 0;
    std::unique_ptr<TStr2[]> entries;
    std::unique_ptr<std::uint8_t[]> buffer;

    void Release();
};

struct LegacySceneWorld {
    static constexpr int kCollections = 4;
    static constexpr int kHashChains = 1024;
    static constexpr int kReferenceChains = 256;

    LegacySceneWorld();
    ~LegacySceneWorld();
    LegacySceneWorld(const LegacySceneWorld&) = delete;
    LegacySceneWorld& operator=(const LegacySceneWorld&) = delete;

    SceneCell* root = nullptr;
    PointBitmapGroup pointBitmapGroups[4];
    float floatRecords[16][19] = {};
    std::uint32_t materialCount = 0;
    std::unique_ptr<LegacyMaterial[]> materials;
    LegacyWorldRegistry registry{true};

    PooledSlotTable<_ZdObj2_> objects;  // index = oidx; the table's mutex is not used
    PooledSlotTable<_ZdMesh_> meshes;
    PooledSlotTable<LegacyEntityPath> entityPaths;
    PooledSlotTable<_KqBasicAnim> animations;
    PooledSlotTable<_KqCDVolumeStruc> volumes;
    std::unique_ptr<LayerManager> collections[kCollections];

    struct Scratch {
        std::uint64_t word = 0;
        std::unique_ptr<std::uint8_t[]> buffer;
    } scratch;
    std::int32_t scratchIndex = -1;
    struct IndexPair {
        std::int64_t index = -1;
        std::uint32_t value = 0;
    } indexPairs[1024];
    std::int64_t lastIndex = -1;
    std::uint32_t lastValue = 0;

    ObjChain* referenceChains[kReferenceChains] = {};  // references only
    ObjChain* objectHash[kHashChains] = {};            // owns its objects
    MeshObjChain* meshObjectHash[kHashChains] = {};    // owns its mesh objects

    // The particle tables; their use is the particle system's, their ownership the world's.
    PooledSlotTable<_KqParticleRendClass> particleRendClasses;
    ParticleNameList particleNames;
    PooledSlotTable<_KqParticleGen> particleGenerators;
    PooledSlotTable<_KqParticleEmitter> particleEmitters;
    PooledSlotTable<_KqParticleEmitterParams> particleEmitterParams;
    PooledSlotTable<_KqParticleSystem> particleSystems;
    _KqParticleSystem* particleSystemSlots[32] = {};

    // World cube: only the x extent is the edge.
    std::int32_t cubeMin[3] = {0, 0, 0};
    std::int32_t cubeMax[3] = {0, 0, 0};
    std::int8_t minCellLevel = 0;
    struct IntVectorPair {
        std::int32_t a[3] = {0, 0, 0};
        std::int32_t b[3] = {0, 0, 0};
    };
    IntVectorPair vectorPairs16[16];
    IntVectorPair vectorPairs32[32];
    Bitmap bitmaps[16];

    // Voxel atlas objects. An object whose voxels live in the atlas collection carries a
    // voxel segment (its "vxm" attachment): where its atlas element lies in the atlas
    // layer of a collection, at a level. Keyed by object index.
    struct VoxelSegment {
        std::int32_t pos[3] = {0, 0, 0};
        std::int16_t collection = -1;
        std::int8_t lod = 0;
        // The target size the object was made for; carried with the segment and shown by
        // the object search's debug text.
        std::uint8_t targetSdp = 0;
    };
    std::map<std::int32_t, VoxelSegment> voxelSegments;
    const VoxelSegment* FindVoxelSegment(std::int32_t objectIndex) const {
        const auto it = voxelSegments.find(objectIndex);
        return it == voxelSegments.end() ? nullptr : &it->second;
    }
    // The atlas element table: entry i names the object standing on atlas element i and
    // the text its copies are made with; an entry without a value is not valid (the
    // validity bitset of the table).
    struct AtlasElementEntry {
        std::int32_t objectIndex = -1;
        std::string text;
    };
    std::vector<std::optional<AtlasElementEntry>> atlasElements;
    const AtlasElementEntry* FindAtlasElement(std::int32_t index) const {
        return index >= 0 && static_cast<std::size_t>(index) < atlasElements.size() &&
                       atlasElements[static_cast<std::size_t>(index)]
                   ? &*atlasElements[static_cast<std::size_t>(index)]
                   : nullptr;
    }

    // The texture-record table that Destroy empties (none: nothing to empty).
    OGLTextureTable* textureTable = nullptr;

    // Replaces the materials with `count` default records; false when out of memory.
    bool ResizeMaterials(std::uint32_t count);

    // Collection slot c (0 to 3) gets a new layer manager; false (slot unchanged) when
    // none results or c is out of range.
    bool SetCollectionFromFile(int c, const std::string& path, std::uint64_t loadLimit);
    bool SetCollectionInMemory(int c, std::int32_t storageVersion);
    bool SetCollectionPaged(int c, std::uint64_t loadLimit, const std::string& swapFolder);
    // The hook the three setters create managers through (tests replace it).
    struct CollectionFactory {
        virtual ~CollectionFactory() = default;
        virtual std::unique_ptr<LayerManager> FromFile(const std::string& path, std::uint64_t limit) {
            return LayerManager::LoadFromFile(path, limit);
        }
        virtual std::unique_ptr<LayerManager> InMemory(std::int32_t version) {
            return LayerManager::CreateInMemory(version);
        }
        virtual std::unique_ptr<LayerManager> Paged(std::uint64_t limit, const std::string& folder) {
            return LayerManager::CreateTemporary(limit, folder);
        }
    };
    std::unique_ptr<CollectionFactory> collectionFactory = std::make_unique<CollectionFactory>();

    // The layer a voxel segment's handle names: the low 16 bits select the collection
    // slot, the high 16 bits the layer in it. Null when either names nothing.
    yq::database::Layer* FindSegmentLayer(std::uint32_t handle) const;

    // Empties the world for reuse; with releaseCollections the layer managers go too.
    void Destroy(bool releaseCollections);

    // Sets the world cube (minimum corner, power-of-two edge) and the minimum cell level
    // and makes the octree's root (depth 0, level log2 of the edge). An existing tree is
    // freed first (its objects stay in the tables, unlinked). -1 for an edge that is not
    // a power of two of at least 2^minLevel, or when no cell can be had.
    std::int32_t SetWorldCube(const std::int32_t minCorner[3], std::int32_t edge, std::int32_t minLevel);
    std::int32_t CubeEdge() const noexcept { return cubeMax[0] - cubeMin[0]; }
    std::uint32_t MinCellMask() const noexcept { return ~0u << (minCellLevel & 31); }

    // Octree queries: chains of cells (null when empty), and the distinct objects that a
    // capsule touches. The caller owns the chains.
    CellChain* QueryCellsIntSphere(const std::int32_t c[3], std::int32_t r);
    CellChain* QueryCellsSphere(const float c[3], float r);
    CellChain* QueryCellsSegment(const float s[3], const float d[3], float len);
    ObjChain* QueryObjectsCapsule(const float s[3], const float d[3], float len, float r, std::int32_t* cellCount);
    // The distinct objects of the cells a sphere touches (the list CollectCellObjects makes
    // of QueryCellsIntSphere's or QueryCellsSphere's cells, without the cell chain), each
    // left marked collected unless clearMarks; the caller owns the chain.
    ObjChain* ObjectsNearIntSphere(const std::int32_t c[3], std::int32_t r, bool clearMarks);
    ObjChain* ObjectsNearSphere(const float c[3], float r, bool clearMarks);
    // Candidates of the object-pair collision: each object once (no marks left) from the
    // cells that the primitive's bounding sphere touches; the caller owns the chain.
    ObjChain* ObjectsNearCapsule(const Capsulef& c, float swell);
    ObjChain* ObjectsNearBox(const ZdCDOBBm4& b, float swell);
};
using LegacyWorld = LegacySceneWorld;

// The sphere whose cells give a capsule's or a box's pair-walk candidates (the one
// ObjectsNearCapsule and ObjectsNearBox query); false when it is not finite or its
// radius is negative, and such a primitive has no candidates.
bool CDCapsuleQuerySphere(const Capsulef& c, float swell, float centre[3], float& radius) noexcept;
bool CDBoxQuerySphere(const ZdCDOBBm4& b, float swell, float centre[3], float& radius) noexcept;

// Ray hits of a segment on the world collision volumes of the objects in `chain`
// (simple volume, then hierarchy), every object but the one whose index is `skip`;
// with freeChain the chain's nodes go back to their pool. Each object's pair is set
// in the record before its tests. The number of hits recorded.
std::int32_t CollideSegmentWithObjects(LegacySceneWorld& w, const ZdCDRaySegm& s, std::int32_t skip, ObjChain* chain,
                                       ZdCDRec& rec, bool freeChain);
// The same over the objects of the cells along the segment.
std::int32_t CollideSegmentWithScene(LegacySceneWorld& w, const ZdCDRaySegm& s, std::int32_t skip, ZdCDRec& rec);

// The process-wide legacy scene world; never null.
LegacySceneWorld* GetLegacySceneWorld();
