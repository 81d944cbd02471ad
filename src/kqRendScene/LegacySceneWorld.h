#pragma once
// The legacy scene world: its materials, its registry member and the legacy mesh.

#include "kqRendScene/LegacyMaterial.h"
#include "kq_t/SlotArray.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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
// then empties the vector.
struct _ZdMesh_ {
    struct FirstArray {
        std::int32_t count = 0;
        std::int32_t capacity = 0;
        std::uint64_t extra = 0; // left alone by the release
        void* data = nullptr;    // C heap
    };
    struct SecondArray {
        std::uint32_t extra = 0; // left alone by the release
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

// Meshes are taken and given back by many threads (physics, volume video): each thread
// keeps its own cache of the pool's elements, returned to the pool when it ends.
YQ_TCONT_THREAD_CACHED(_ZdMesh_);

struct LegacySceneWorld {
    std::uint32_t materialCount = 0;
    std::unique_ptr<LegacyMaterial[]> materials;
    LegacyWorldRegistry registry{true};

    // Replaces the materials with `count` default records; false when out of memory.
    bool ResizeMaterials(std::uint32_t count);
};

// The process-wide legacy scene world; never null.
LegacySceneWorld* GetLegacySceneWorld();
