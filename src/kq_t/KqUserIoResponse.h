#pragma once
// The user input response registry of the older voxel modules.
//
// A _KqUserIoResponse is a pooled record with three pooled texts and two chains of
// entity list elements. KqUserIoResponseRegistry() is the process-wide table of them
// (a pooled slot table with a recursive mutex). Releasing a record frees its three
// texts, then returns every node of both chains to the pool of
// _TSimpleChain_<_KqUserIoResponse::EntityListElm> and sets each chain head to null;
// the record then goes back to its own pool. Whatever is still registered when the
// process exits is released by the registry's exit handler (its destruction).

#include "kq_t/SlotArray.h"
#include "kq_t/TSimpleChain.h"
#include "kq_t/TStr2.h"

#include <cstddef>
#include <cstdint>

class _KqUserIoResponse {
public:
    struct EntityListElm {
        std::int32_t entityId = 0;
    };
    using EntityChain = _TSimpleChain_<EntityListElm>;

    static constexpr int kTextCount = 3;
    static constexpr int kEntityListCount = 2;

    // Empty: no registry index, texts without entry, both chains empty.
    _KqUserIoResponse() = default;
    // Releases the texts and the chains (the pool's teardown destroys its records).
    ~_KqUserIoResponse();
    _KqUserIoResponse(const _KqUserIoResponse&) = delete;
    _KqUserIoResponse& operator=(const _KqUserIoResponse&) = delete;

    // The record's index in the registry, -1 while it is not registered. While the
    // record is free in its pool its first 8 bytes carry the pool's free-list link, so
    // nothing the record owns may live there: the pool's teardown destroys free
    // records too, and a handle overwritten by a link would be freed as garbage.
    std::int32_t id = -1;
    TStr2 texts[kTextCount];
    EntityChain* entityLists[kEntityListCount] = {};
};
static_assert(offsetof(_KqUserIoResponse, texts) >= sizeof(void*),
              "the pool's free-list link must not overlap what a record owns");

// Frees the three texts, then drains both chains back to their node pool (heads null).
void ReleasePooledMembers(_KqUserIoResponse& response);

// Puts an entity in front of one of the record's two chains (list 0 or 1); false when
// the list does not exist or the node pool has no element to give.
bool KqUserIoResponsePushEntity(_KqUserIoResponse& response, int list, std::int32_t entityId);

// A fresh, empty record from the pool, registered under its id; null when the pool or
// the table cannot grow.
_KqUserIoResponse* KqAddUserIoResponse();
// Releases a registered record (its members, then the record to its pool) and frees its
// slot; nothing for an id that is not registered.
void KqRemoveUserIoResponse(std::int32_t id);

PooledSlotTable<_KqUserIoResponse>& KqUserIoResponseRegistry();
