#include "kqRendScene/LegacySceneWorld.h"

#include <cstdlib>
#include <new>

bool LegacySceneWorld::ResizeMaterials(std::uint32_t count) {
    std::unique_ptr<LegacyMaterial[]> fresh;
    if (count > 0) {
        try {
            fresh = std::make_unique<LegacyMaterial[]>(count);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    materials = std::move(fresh);
    materialCount = count;
    return true;
}

void _ZdMesh_::Release() {
    ReleaseFirstArray();
    ReleaseSecondArray(second);
    std::vector<std::int32_t>().swap(parts);
}

LegacySceneWorld* GetLegacySceneWorld() {
    static LegacySceneWorld world;
    return &world;
}
