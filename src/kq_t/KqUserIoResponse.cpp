#include "kq_t/KqUserIoResponse.h"

#include "kq_t/TCont.h"

#include <mutex>

namespace {

// A process-exit release returns records and nodes only to pools that are still there:
// the pools are made before the registry, so the exit handlers destroy them after it.
struct PoolsFirst {
    PoolsFirst() {
        (void)GetTypeRecord<_KqUserIoResponse>();
        (void)GetTypeRecord<_KqUserIoResponse::EntityChain>();
    }
};

} // namespace

_KqUserIoResponse::~_KqUserIoResponse() { ReleasePooledMembers(*this); }

void ReleasePooledMembers(_KqUserIoResponse& response) {
    for (TStr2& t : response.texts) ReleasePooledString(t);
    for (_KqUserIoResponse::EntityChain*& head : response.entityLists) DrainChain(head);
}

bool KqUserIoResponsePushEntity(_KqUserIoResponse& response, int list, std::int32_t entityId) {
    if (list < 0 || list >= _KqUserIoResponse::kEntityListCount) return false;
    return PushChain(response.entityLists[list], _KqUserIoResponse::EntityListElm{entityId});
}

_KqUserIoResponse* KqAddUserIoResponse() {
    PooledSlotTable<_KqUserIoResponse>& registry = KqUserIoResponseRegistry();
    std::lock_guard<std::recursive_mutex> lock(registry.mutex);
    _KqUserIoResponse* r = TCont::Alloc<_KqUserIoResponse>();
    if (!r) return nullptr;
    const std::int32_t id = registry.Add();
    if (id < 0) {
        TCont::Free(r);
        return nullptr;
    }
    // A record from the pool holds what its last user left (and the pool's link in its
    // first bytes): it is made empty field by field, without freeing anything.
    r->id = id;
    for (TStr2& t : r->texts) {
        t.index = -1;
        t.text = nullptr;
    }
    for (_KqUserIoResponse::EntityChain*& head : r->entityLists) head = nullptr;
    registry[id] = r;
    return r;
}

void KqRemoveUserIoResponse(std::int32_t id) {
    PooledSlotTable<_KqUserIoResponse>& registry = KqUserIoResponseRegistry();
    std::lock_guard<std::recursive_mutex> lock(registry.mutex);
    if (!registry.IsUsed(id)) return;
    if (_KqUserIoResponse* r = registry[id]) {
        ReleasePooledMembers(*r);
        r->id = -1;
        TCont::Free(r);
        registry[id] = nullptr;
    }
    registry.Remove(id);
}

PooledSlotTable<_KqUserIoResponse>& KqUserIoResponseRegistry() {
    static const PoolsFirst pools;
    // Destroyed by the process-exit handlers: whatever is still registered then goes
    // back to the pools (under the registry's lock).
    static LockedObjectList<_KqUserIoResponse> registry;
    (void)pools;
    return registry;
}
