#pragma once
// Texture segments: each framework texture (a volume material) is cut into a grid of
// equal cells that render atoms borrow for their texels. Free cells wait at the head of
// the material's LRU list, used ones move to the tail whenever a frame places data in
// them, so the head is always the cell to hand out (or to evict) next. The manager
// knows no GPU objects: textures are named by the framework's texture id.

#include "kqRendScene/kqRendYQVV/EntityMan.h"

#include <cstdint>
#include <vector>

enum FrameworkTextureFormat : std::int32_t {
    TEXTURE_NOT_SET = -1,
    TEXTURE_RGBA8888 = 0,
    TEXTURE_DXT1_with_ALPHA = 1,
    TEXTURE_PBR_FMT0 = 2,
    TEXTURE_ETC2_PTALPHA = 3,
};

class _RAtomTSegmMan {
public:
    static constexpr std::int32_t kTSegmGrowth = 8192;
    static constexpr std::int32_t kMatGrowth = 512;

    struct _RAtomTSegm {
        static constexpr std::uint32_t kInUse = 1u;
        std::uint32_t flags = 0;
        std::uint16_t mat = 0;
        std::uint16_t x = 0, y = 0;  // 9 bits each in the grid
        std::uint16_t z = 0;         // 14 bits
        std::int32_t chain = -1;     // next tsegm of the same render atom
        std::int32_t owner = -1;     // extended info holding it
        std::int32_t stamp = -1;     // last frame that placed data in it
        std::int32_t prev = -1, next = -1;
        bool InUse() const noexcept { return (flags & kInUse) != 0; }
    };

    struct _Mat {
        _RAtomTSegmMan* owner = nullptr;
        std::int32_t textureId = -1;
        std::int32_t format = TEXTURE_NOT_SET;
        std::int32_t size[3] = {0, 0, 0};
        std::int32_t tsegmSize[3] = {0, 0, 0};
        std::int32_t head = -1, tail = -1, listCount = 0;
        std::int32_t total = 0, used = 0;
        std::int32_t pairedContainer = -1;  // quad buffer last paired with this material
        std::int32_t Free() const noexcept { return total - used; }
    };

    _RAtomTSegmMan() = default;
    _RAtomTSegmMan(const _RAtomTSegmMan&) = delete;
    _RAtomTSegmMan& operator=(const _RAtomTSegmMan&) = delete;

    void Init();
    std::int32_t AddMat(std::int32_t textureId, std::int32_t format, const float textureSize[3],
                        const std::int32_t tsegmSize[3]);
    std::int32_t AllocTSegms(std::int32_t mat, const std::int32_t textureSize[3], const std::int32_t tsegmSize[3]);
    std::int32_t TakeTSegm(std::int32_t mat, std::int32_t stamp, bool force);
    void TouchTSegm(std::int32_t tsegm, std::int32_t stamp);
    void ReleaseTSegm(std::int32_t tsegm);
    std::int32_t FindMatWithFreeTSegms(std::int32_t n) const;
    std::int32_t FindMatWithMostFreeTSegms() const;
    bool HasFreeTSegms(std::int32_t mat, std::int32_t n) const;
    std::int32_t FindFirstUsableMat() const;
    static std::int32_t GetBitsPerTexel(std::int32_t format) noexcept;
    static const char* GetFormatName(std::int32_t format, bool shortName) noexcept;
    void DestroyMat(std::int32_t mat, bool freeRecord);
    void RemoveMat(std::int32_t mat);
    void RemoveTSegm(std::int32_t tsegm);
    void Clear();

    _Mat* GetMat(std::int32_t mat) noexcept { return mats_.IsUsed(mat) ? &matRecs_[std::size_t(mat)] : nullptr; }
    const _Mat* GetMat(std::int32_t mat) const noexcept {
        return mats_.IsUsed(mat) ? &matRecs_[std::size_t(mat)] : nullptr;
    }
    _RAtomTSegm* GetTSegm(std::int32_t t) noexcept {
        return tsegms_.IsUsed(t) ? &tsegmRecs_[std::size_t(t)] : nullptr;
    }
    const _RAtomTSegm* GetTSegm(std::int32_t t) const noexcept {
        return tsegms_.IsUsed(t) ? &tsegmRecs_[std::size_t(t)] : nullptr;
    }
    std::int32_t MatLength() const noexcept { return mats_.Length(); }
    std::int32_t TSegmCount() const noexcept { return tsegms_.Count(); }

    // The material whose texture is bound for uploads and drawing (-1 none).
    std::int32_t currentMat = -1;
    // The default light probes the voxel shaders read when a node has none of its own,
    // each packed as x, y, z (16 bits each, bits 0-47) and resolution (bits 48-55): the
    // specular probe's texel position, then the diffuse probe's.
    std::uint64_t defaultLProbePos = 0;
    std::uint64_t defaultLProbeRes = 0;
    static constexpr std::uint64_t PackLProbe(std::uint16_t x, std::uint16_t y, std::uint16_t z,
                                              std::uint8_t r) noexcept {
        return std::uint64_t(x) | std::uint64_t(y) << 16 | std::uint64_t(z) << 32 | std::uint64_t(r) << 48;
    }

    // Testing seams: the next growth of a table fails.
    YQRendVolume::TIdTable& TSegmTable() noexcept { return tsegms_; }
    YQRendVolume::TIdTable& MatTable() noexcept { return mats_; }

private:
    void Unlink(_Mat& m, std::int32_t t) noexcept;
    void LinkTail(_Mat& m, std::int32_t t) noexcept;
    void LinkHead(_Mat& m, std::int32_t t) noexcept;
    std::int32_t NewTSegm();
    std::int32_t NewMat();

    YQRendVolume::TIdTable tsegms_{kTSegmGrowth};
    YQRendVolume::TIdTable mats_{kMatGrowth};
    std::vector<_RAtomTSegm> tsegmRecs_;
    std::vector<_Mat> matRecs_;
};
