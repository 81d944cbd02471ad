#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/LegacyScene/LegacyPhysicsObjects.h"

#include "kqRendScene/ChOGLTextureTable.h"
#include "kq_t/GlslRegistry.h"
#include "kq_t/TCont.h"
#include "kq_t/TSimpleChain.h"
#include "kq_t/VRendGraph.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

void ReleasePooledMembers(LegacyEntityPath& p) {
    if (p.elements) std::memset(p.elements, 0, std::size_t(std::max(p.elementCount, 0)));
    std::free(p.elements);
    p.elements = nullptr;
    p.elementCount = 0;
    p.name.Free();
    p.target.Free();
}

void PointBitmapGroup::Release() {
    if (elements) {
        for (std::uint32_t i = std::min(count, capacity); i-- > 0;) {
            Element& e = elements[i];
            for (Bitmap& b : e.entries) b.Init(0, 0, true, nullptr);
            e.entryCount = 0;
            DrainChain(e.points, [](const yq::TVector3<float>&) {});
        }
        elements.reset();
    }
    capacity = 0;
    count = 0;
}

void ParticleNameList::Release() {
    if (entries)
        for (std::int32_t i = 0; i < count; ++i) entries[i].Free();
    entries.reset();
    buffer.reset();
    count = 0;
}

LegacySceneWorld::LegacySceneWorld() = default;

LegacySceneWorld::~LegacySceneWorld() {
    // At exit the attached texture table may already be gone; it empties itself.
    textureTable = nullptr;
    Destroy(true);
    // Then the particle tables and their names, systems first and render classes last;
    // the sixteen bitmaps report owned data when the members go.
    const auto clear = [](auto& table) {
        std::lock_guard<std::recursive_mutex> lock(table.mutex);
        table.ReleaseAll();
    };
    clear(particleSystems);
    std::fill(std::begin(particleSystemSlots), std::end(particleSystemSlots), nullptr);
    clear(particleEmitterParams);
    clear(particleEmitters);
    clear(particleGenerators);
    particleNames.Release();
    clear(particleRendClasses);
}

bool LegacySceneWorld::ResizeMaterials(std::uint32_t count) {
    std::unique_ptr<LegacyMaterial[]> fresh;
    if (count > 0) {
        try {
            fresh = std::make_unique<LegacyMaterial[]>(count);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    // Each material leaving the list counts as one use of its program.
    if (materialCount > 0) {
        YQ_GLSL_SHADERS::ProgramRegistry& programs = YQ_GLSL_SHADERS::GetProgramRegistry();
        for (std::uint32_t i = 0; i < materialCount; ++i) programs.CountUse(materials[i]);
    }
    materials = std::move(fresh);
    materialCount = count;
    return true;
}

namespace {

bool Store(std::unique_ptr<LayerManager>* slots, int c, std::unique_ptr<LayerManager> fresh) {
    if (c < 0 || c >= LegacySceneWorld::kCollections || !fresh) return false;
    slots[c] = std::move(fresh);  // the old manager, if any, is deleted here
    return true;
}

}  // namespace

bool LegacySceneWorld::SetCollectionFromFile(int c, const std::string& path, std::uint64_t loadLimit) {
    if (c < 0 || c >= kCollections) return false;
    return Store(collections, c, collectionFactory->FromFile(path, loadLimit));
}

bool LegacySceneWorld::SetCollectionInMemory(int c, std::int32_t storageVersion) {
    if (c < 0 || c >= kCollections) return false;
    return Store(collections, c, collectionFactory->InMemory(storageVersion));
}

bool LegacySceneWorld::SetCollectionPaged(int c, std::uint64_t loadLimit, const std::string& swapFolder) {
    if (c < 0 || c >= kCollections) return false;
    return Store(collections, c, collectionFactory->Paged(loadLimit, swapFolder));
}

yq::database::Layer* LegacySceneWorld::FindSegmentLayer(std::uint32_t handle) const {
    const std::uint32_t slot = handle & 0xFFFFu;
    if (slot >= std::uint32_t(kCollections) || !collections[slot]) return nullptr;
    return collections[slot]->GetLayer(std::int32_t(handle >> 16));
}

std::int32_t LegacySceneWorld::SetWorldCube(const std::int32_t minCorner[3], std::int32_t edge, std::int32_t minLevel) {
    if (edge <= 0 || !std::has_single_bit(std::uint32_t(edge)) || minLevel < 0 || minLevel > 30) return -1;
    const int level = std::countr_zero(std::uint32_t(edge));
    if (level < minLevel) return -1;
    for (int k = 0; k < 3; ++k)
        if (std::int64_t(minCorner[k]) + edge > INT32_MAX) return -1;
    if (TCont* pool = GetTypeRecord<SceneCell>())
        if (!pool->label) pool->label = "SceneCell";
    SceneCell* r = TCont::Alloc<SceneCell>();
    if (!r) return -1;
    if (root) SceneCell::Free(root, true, true);
    root = r;
    r->flags = std::uint32_t(level) << 5;
    for (int k = 0; k < 3; ++k) {
        cubeMin[k] = minCorner[k];
        cubeMax[k] = minCorner[k] + edge;
        r->min[k] = cubeMin[k];
        r->max[k] = cubeMax[k];
        r->centre[k] = float(cubeMin[k]) + float(edge) * 0.5f;
    }
    r->radius = float(edge) * 0.8660254f;  // half the cube's diagonal
    std::fill(std::begin(r->children), std::end(r->children), nullptr);
    std::fill(std::begin(r->neighbours), std::end(r->neighbours), nullptr);
    r->parent = nullptr;
    r->links = nullptr;
    minCellLevel = std::int8_t(minLevel);
    return 0;
}

void LegacySceneWorld::Destroy(bool releaseCollections) {
    voxelSegments.clear();
    atlasElements.clear();
    for (PointBitmapGroup& g : pointBitmapGroups) g.Release();
    // The cell tree (links go, objects stay with their tables).
    if (root) {
        SceneCell::Free(root, true, true);
        root = nullptr;
    }
    // Objects owned by the hash.
    for (ObjChain*& head : objectHash)
        DrainChain(head, [](ZdObj2* o) {
            if (o) o->Free();
        });
    // Mesh objects owned by the hash, with their mesh chains.
    for (MeshObjChain*& head : meshObjectHash)
        DrainChain(head, [](ZdMeshObject<float>* mo) {
            if (!mo) return;
            DrainChain(mo->meshes, [](ZdMesh* m) {
                if (m) m->Release();
            });
            TCont::Free(mo);
        });
    // References only.
    for (ObjChain*& head : referenceChains) DrainChain(head, [](ZdObj2*) {});
    ResizeMaterials(0);
    // The object table: the objects' joints go back with them; their mesh objects stay
    // on the joints, which the joint pool keeps.
    {
        std::lock_guard<std::recursive_mutex> lock(objects.mutex);
        objects.ReleaseAll();
    }
    {
        std::lock_guard<std::recursive_mutex> lock(meshes.mutex);
        meshes.ReleaseAll();
    }
    if (textureTable) textureTable->ReleaseAll();
    {
        std::lock_guard<std::recursive_mutex> lock(entityPaths.mutex);
        entityPaths.ReleaseAll();
    }
    {
        std::lock_guard<std::recursive_mutex> lock(animations.mutex);
        animations.ReleaseAll();
    }
    {
        std::lock_guard<std::recursive_mutex> lock(volumes.mutex);
        volumes.ReleaseAll();
    }
    scratch.buffer.reset();
    scratch.word = 0;
    scratchIndex = -1;
    for (IndexPair& p : indexPairs) p = IndexPair{};
    lastIndex = -1;
    lastValue = 0;
    if (releaseCollections)
        for (auto& c : collections) c.reset();
}

LegacySceneWorld* GetLegacySceneWorld() {
    // The world's teardown at exit counts its materials' program uses: the program
    // registry must be made first so that it is destroyed after the world.
    YQ_GLSL_SHADERS::GetProgramRegistry();
    static LegacySceneWorld world;
    // The physics reaches the objects through this world from now on.
    static LegacyPhysicsObjects physicsObjects(world);
    static const bool linked = [] {
        _KqPhysWorld* physics = GetKqPhysWorld();
        if (!physics->objects) physics->objects = &physicsObjects;
        return true;
    }();
    (void)linked;
    return &world;
}

namespace {

// The foundation library's render graph releases its resource's material from this
// world on teardown; it is handed the way in while the program starts, before any
// graph is built (the graph is made on first use).
const bool gRenderGraphWorldSet = [] {
    LegacyRenderGraphWorld w;
    w.make = [] {
        GetLegacySceneWorld();
        GetLegacyTextureTable();
    };
    w.material = [](std::int32_t index) -> const LegacyMaterial* {
        LegacySceneWorld* world = GetLegacySceneWorld();
        if (std::uint32_t(index) >= world->materialCount) return nullptr;
        return &world->materials[std::size_t(index)];
    };
    w.unbindTexture = [](std::int32_t texture) {
        if (ChOGLTextureRec* rec = GetLegacyTextureTable()->Find(texture)) rec->glTexture = 0;
    };
    SetLegacyRenderGraphWorld(w);
    return true;
}();

} // namespace

void _ZdMesh_::ReleaseFirstArray() {
    std::free(first.data);
    first.data = nullptr;
    first.count = 0;
    first.capacity = 0;
}

void _ZdMesh_::ReleaseSecondArray(SecondArray& array) {
    std::free(array.data);
    array.data = nullptr;
    array.count = 0;
    array.capacity = 0;
}

void LegacyWorldRegistry::Construct(bool clear) {
    slots.Clear();
    if (clear)
        for (Entry& e : entries) std::memset(e.head, 0, sizeof e.head);
}

void _ZdMesh_::Release() {
    ReleaseFirstArray();
    ReleaseSecondArray(second);
    std::vector<std::int32_t>().swap(parts);
}
