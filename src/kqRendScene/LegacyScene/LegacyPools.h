#pragma once
// Small support records of the legacy modules: the node quadtree of the volume
// renderer's texture atlas and the renderer's log-and-limits record.

#include "kq_t/TLogStream.h"

#include <cstdint>

struct _YQTextureAtlas {
    struct _Node {
        std::uint64_t link = 0;  // the pool's while free
        _Node* children[4] = {};
    };
    _Node* root = nullptr;

    // Frees the quadtree depth first (each node's children, 0 to 3, before the node),
    // every node back to its pool; the root becomes null.
    void FreeNodes();
};

struct RendererLogRecord {
    std::uint8_t flag = 0;
    std::int64_t slots[16] = {};
    std::uint32_t words[2] = {0, 0};
    TLogStream logs[2];
    std::uint32_t limits[2] = {0, 0};
};

// Zeroes the record, then: flag 1, every slot -1, words 40 and 1073741824, both log
// streams reset with their callback output off, limits 1500 and 14.
void InitRendererLogRecord(RendererLogRecord& r);
