#pragma once
// The project core's legacy objects as the voxel plotter sees them: a singly linked list
// of tagged attachments, one of which ("mxv") references the object's atlas element.

#include <cstdint>

// Where a legacy object's atlas element lies: position (world units), the collection
// that holds the atlas, the LOD index in the atlas layer and the target size.
struct dbSegmPtr {
    std::int32_t x = 0, y = 0, z = 0;
    std::int16_t collectionId = -1;
    std::int8_t lod_i = 0;
    std::uint8_t target_sdp = 0;  // the target size; read only by debug texts
};

struct LegacyAttachment {
    std::uint32_t tag = 0;
    void* pointer = nullptr;
    LegacyAttachment* next = nullptr;
};

// The tag "mxv": the bytes 'm', 'x', 'v', 0 read as a little-endian word.
inline constexpr std::uint32_t kLegacyTagMxv = 'm' | ('x' << 8) | ('v' << 16);

struct LegacyObject {
    LegacyAttachment* attachments = nullptr; // head of the list, not owned

    // The first attachment with the tag, or null. The walk is bounded so that a list
    // that loops back on itself cannot hang the caller.
    const LegacyAttachment* FindAttachment(std::uint32_t tag) const {
        int budget = 1 << 16;
        for (const LegacyAttachment* a = attachments; a && budget-- > 0; a = a->next)
            if (a->tag == tag) return a;
        return nullptr;
    }
};
