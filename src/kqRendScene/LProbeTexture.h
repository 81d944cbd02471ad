#pragma once
// The layout of the light-probe volume texture: light probes are small cubes of
// radiance samples side by side in one 3D texture. _LProbeTexture hands out the texel
// blocks (slots) of that texture to probes of up to three resolutions, keeps which are
// free and which are in use, and which two are the scene's default diffuse and
// specular probes. It holds no sample data: the world scene's light-probe code writes
// computed probes into the GPU texture at the positions handed out here.
//
//   LightProbeHolder h;
//   SetUpLightProbeTexture(h, nullptr, {68, 68, 64}, 32857, nullptr); // 3^3 and 7^3 slots
//   auto [spec, diff] = h.texture.AllocateDefaultProbes();
//
// Frame thread only; nothing here locks.

#include "kqRendScene/kqRendYQVV/IntBoxes.h"

#include <cstdint>
#include <memory>
#include <utility>

class Bitmap;
class OGLTextureTable;

struct ProbeSlot {
    std::int32_t owner = -1;
    std::uint16_t x = 0, y = 0, z = 0;
    std::uint8_t resolution = 0;
    std::uint8_t marker = 0xFF;
    // Bits 0-2: index (0-2) of the slot's free list; bit 3: in an in-use list.
    std::uint8_t flags = 0;
    std::uint32_t useStamp = 0;
    std::uint32_t lastUseStamp = 0;
    std::int32_t next = -1, prev = -1;

    static constexpr std::uint8_t kInUseBit = 8;
    int FreeList() const noexcept { return flags & 7; }
};

struct ProbeLocator {
    std::uint16_t x = 0, y = 0, z = 0;
    std::uint8_t resolution = 0;
    std::uint8_t marker = 0xFF;
};

struct ProbeList {
    std::int32_t last = -1;
    std::int32_t first = -1;
    std::int32_t count = 0;
    std::int32_t resolution = 0; // 0: not set up
    std::uint8_t inUse = 0;

    void Append(ProbeSlot* slots, std::int32_t index);
    void Unlink(ProbeSlot* slots, std::int32_t index);
};

class _LProbeTexture {
public:
    static constexpr int kListCount = 6;

    _LProbeTexture() { Reset(); }
    _LProbeTexture(const _LProbeTexture&) = delete;
    _LProbeTexture& operator=(const _LProbeTexture&) = delete;

    // No texture record, size 0, no slots, six empty lists (in-use flags 0,0,0,1,1,1),
    // no default probes.
    void Reset();

    // Sets up (or finds) the free list of `res` with its in-use list and lays out up to
    // n new slots layer by layer above the existing ones; the number made. 0 with a
    // warning when all three lists hold other resolutions. A slot always lies wholly
    // inside the texture: the layout stops at its top.
    std::int32_t CreateProbeList(std::int32_t res, std::int32_t n);

    // A free slot of a resolution in [minRes, maxRes] (moved to its in-use list), or,
    // with reuse, the least recently allocated in-use slot when its stamp is at most
    // maxStamp; -1 when neither. Slots of a resolution outside [minRes, maxRes] are
    // never handed out, whatever order the lists were set up in.
    std::int32_t AllocateProbe(std::int32_t minRes, std::int32_t maxRes, bool allowReuse, std::uint32_t maxStamp,
                               std::uint32_t stamp);

    // (specular slot, diffuse slot) taken out of every list, the previous defaults
    // returned to their free lists first; (-1, -1) with an error line on failure.
    std::pair<std::int32_t, std::int32_t> AllocateDefaultProbes();

    // Box over both corners of every slot of the six lists; empty when there is none.
    AABBi GetProbeBounds() const;

    // The volume texture's record in the table; negative on failure (texture id -1).
    std::int32_t CreateVolumeTexture(OGLTextureTable& table, const std::int32_t size[3], std::int32_t glInternalFormat);
    // Loads the BRDF integration map and resamples it to the record's width x height;
    // 0 or -1 (with an error line). The lists are never touched.
    std::int32_t LoadBRDFIntegrationMap(OGLTextureTable& table, const char* path);

    void SetSize(const std::int32_t size[3]) {
        width = size[0];
        height = size[1];
        depth = size[2];
    }

    std::int32_t textureId = -1;
    std::int32_t width = 0, height = 0, depth = 0;
    std::uint32_t slotCapacity = 0;
    std::int32_t slotCount = 0;
    std::unique_ptr<ProbeSlot[]> slots;
    ProbeList lists[kListCount];
    std::int32_t further[2] = {-1, -1};
    std::int32_t defaultDiffuseProbe = -1;
    std::int32_t defaultSpecularProbe = -1;
    ProbeLocator specularLocator;
    ProbeLocator diffuseLocator;

    // Test seam: the slot array fails to grow once its capacity would pass this.
    std::uint32_t growLimit = 0xFFFFFFFFu;

private:
    bool GrowSlots();
};

// Resamples a 24- or 32-bit picture (a byte bitmap as KqImportImage makes it) to a
// word bitmap of width x height (both >= 2) by bilinear interpolation; 0, or -1 for
// other pixel sizes, an empty picture or a size below 2.
std::int32_t ResampleBRDFIntegrationMap(const Bitmap& picture, std::int32_t width, std::int32_t height, Bitmap& out);

// What the world scene keeps beside its light-probe texture.
struct LightProbeHolder {
    std::uint8_t state[36] = {};
    std::int32_t word = 0;
    _LProbeTexture texture;
    std::int32_t index = -1;
};

// Resets the holder's texture; with a table creates the volume texture record (and
// with a path loads the BRDF map), returning a negative status at once; without one
// only stores the size. Then divides the volume into 3^3 and 7^3 slots and logs the
// counts. The texture status (0 without a table).
std::int32_t SetUpLightProbeTexture(LightProbeHolder& holder, OGLTextureTable* table, const std::int32_t size[3],
                                    std::int32_t glInternalFormat, const char* brdfPath);

// The slot counts the set-up requests for a volume of W x H x D: (3^3 probes, 7^3
// probes).
std::pair<std::int64_t, std::int64_t> LightProbeSlotCounts(std::int32_t W, std::int32_t H, std::int32_t D);
