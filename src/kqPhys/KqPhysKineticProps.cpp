/*
 * Creates, initialises and frees the pooled kinetic record of an object, together with the
 * influence and event chains hanging from it. Influences are pushed at the head of a singly linked
 * chain, and clearing hands each node back to its pool. Going to sleep also clears them, since a
 * waiting influence can by itself make the object count as awake.
 */
#include "kqPhys/KqPhysKineticProps.h"

#include "kq_t/TCont.h"

#include <cstring>
#include <type_traits>

// InitFresh overwrites the whole record with memset, which is defined only for trivially copyable
// types; a std::string member, for instance, would stop the build here.
static_assert(std::is_trivially_copyable_v<KqPhysKineticProps>);

void KqPhysKineticProps::InitFresh() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    // Has to follow the memset, which would wipe the -1 ids and the 0.9 factor.
    ResetSlots(block);
    for (auto& p : pairs) p[0] = p[1] = -1;
    awakeLevel = 1.0f;
    dynamic = true;
    simulated = true;
}

KqPhysKineticProps* KqPhysKineticProps::Create() {
    KqPhysKineticProps* p = TCont::AllocNamed<KqPhysKineticProps>("KqPhysKineticProps");
    if (p) p->InitFresh();
    return p;
}

void KqPhysKineticProps::Destroy(KqPhysKineticProps* props, bool freeProps) {
    if (!props) return;
    props->ClearInfluences();
    for (KqPhysStepEventRec* e = props->events; e;) {
        KqPhysStepEventRec* next = e->next;
        TCont::Free(e);
        e = next;
    }
    // With freeProps false the record lives on, so it must not keep pointers to freed events.
    props->events = nullptr;
    if (freeProps) TCont::Free(props);
}

void KqPhysKineticProps::ClearInfluences() {
    if (!influences) return;
    // One hazard check for the chain: the same give-backs, in the same order.
    TContRun<KqPhysStepInfluenceRec> run;
    for (KqPhysStepInfluenceRec* r = influences; r;) {
        KqPhysStepInfluenceRec* next = r->next;
        run.Free(r);
        r = next;
    }
    influences = nullptr;
}

KqPhysStepInfluenceRec* KqPhysKineticProps::AddInfluence() {
    KqPhysStepInfluenceRec* r = TCont::AllocNamed<KqPhysStepInfluenceRec>("KqPhysStepInfluenceRec");
    if (!r) return nullptr;
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->next = influences;
    influences = r;
    return r;
}

void KqPhysKineticProps::AddInfluences(KqPhysKineticProps* a, KqPhysKineticProps* b,
                                       KqPhysStepInfluenceRec* out[2]) {
    NameInfluencePool();
    TContRun<KqPhysStepInfluenceRec> run;
    AddInfluences(run, a, b, out);
}

void KqPhysKineticProps::NameInfluencePool() {
    if (TCont* pool = GetTypeRecord<KqPhysStepInfluenceRec>(); pool && !pool->label)
        pool->label = "KqPhysStepInfluenceRec";
}

void KqPhysKineticProps::AddInfluences(TContRun<KqPhysStepInfluenceRec>& run, KqPhysKineticProps* a,
                                       KqPhysKineticProps* b, KqPhysStepInfluenceRec* out[2]) {
    // The zeroed pair serves as the values to copy; linking then overwrites each `next`.
    KqPhysStepInfluenceRec zero[2];
    std::memset(static_cast<void*>(zero), 0, sizeof zero);
    AddInfluences(run, a, b, zero, out);
}

void KqPhysKineticProps::SetAwake(float level) {
    // 1.7 becomes 1 and -0.2 becomes 0; NaN fails the first comparison and so also becomes 0.
    awakeLevel = level > 0.0f ? (level < 1.0f ? level : 1.0f) : 0.0f;
}

void KqPhysKineticProps::Sleep() {
    awakeLevel = 0.0f;
    for (int i = 0; i < 3; ++i) linearVelocity[i] = angularVelocity[i] = 0.0f;
    ClearInfluences();
}

void KqPhysKineticProps::Sleep(bool sleep) {
    if (sleep)
        Sleep();
    else
        awakeLevel = 1.0f;
}
