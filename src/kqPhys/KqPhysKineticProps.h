#pragma once
// The pooled per-object kinetic record of the physics (pool "KqPhysKineticProps"): the
// velocities, the step domain the object is registered in, the six-slot state block
// (reset by KqPhysKineticProps::ResetSlots, whose codes SleepStateName and
// SleepReasonName print), the awake level, and the chains of influences (forces and
// impulses for the next step) and events. Its legacy object owns it and holds the
// pointer.

#include "kq_t/TCont.h"

#include <cstdint>

// A force or impulse waiting for the next step. The low bits of `flags` give its kind;
// the spring stage writes kind 1 (bit 0) with the lever arm and the force.
struct KqPhysStepInfluenceRec {
    std::uint32_t flags;
    float lever[3];       // metres, from the object's position to where it acts
    float extra[3];
    float vector[3];      // the force (newtons) or impulse
    float magnitude;      // the wake value IsAwake compares
    KqPhysStepInfluenceRec* next;
};

// An event of a step for the object (the class step function's business).
struct KqPhysStepEventRec {
    std::uint32_t kind;
    float values[7];
    KqPhysStepEventRec* next;
};

struct KqPhysKineticProps {
    // One of the six slots of the block; the physics gives the fields their meaning,
    // the foundation library only their initial contents.
    struct Slot {
        std::int64_t ids[2];       // -1 means empty
        std::uint8_t head[16];
        float vectors[3][4];       // start as (0, 0, 0, 1)
        std::uint8_t tail[16];
        std::uint64_t stamp;
    };

    struct SlotBlock {
        Slot slots[6];
        float factor;              // starts at 0.9
    };

    // What a step stage reads of every object it visits comes first, in 56 bytes (one
    // or two cache lines, not three): the velocities, the domain and units, the awake
    // level and flags, the chains.
    float linearVelocity[3];
    float angularVelocity[3];      // radians per second
    std::int32_t domain;           // step domain; its user clamps it to the configured range
    std::int32_t lastUnits;        // step units the object has been advanced to
    float awakeLevel;              // 0..1, 1 at creation
    bool dynamic;                  // moved by the simulation
    bool simulated;
    KqPhysStepInfluenceRec* influences;
    KqPhysStepEventRec* events;
    SlotBlock block;
    std::int64_t pairs[4][2];      // -1, -1 at creation
    std::int32_t sleepState;       // code printed by SleepStateName
    std::int32_t sleepReason;      // code printed by SleepReasonName

    // Gives a block its initial contents (defined in the foundation library).
    static void ResetSlots(SlotBlock& block);

    // Zero everything, then the initial contents: the slot block reset, the pairs -1,
    // awake level 1, both flags true.
    void InitFresh();

    // A fresh record from the pool, or null when the pool is unavailable.
    static KqPhysKineticProps* Create();
    // Gives the influence and event records back to their pools and, with freeProps,
    // the record itself.
    static void Destroy(KqPhysKineticProps* props, bool freeProps);

    void ClearInfluences();
    // A new influence chained first (zeroed), or null when its pool is unavailable;
    // the caller fills kind, vector and magnitude.
    KqPhysStepInfluenceRec* AddInfluence();
    // AddInfluence of `a` then of `b` (either may be null: it gets none), with one
    // trip to the pool; a record the pool could not give is null.
    static void AddInfluences(KqPhysKineticProps* a, KqPhysKineticProps* b, KqPhysStepInfluenceRec* out[2]);
    // The same records from a run the caller holds on the influence pool (one hazard
    // check for a whole stage of additions); `run` comes from InfluenceRun's pool.
    static void AddInfluences(TContRun<KqPhysStepInfluenceRec>& run, KqPhysKineticProps* a, KqPhysKineticProps* b,
                              KqPhysStepInfluenceRec* out[2]);
    // The same, each record written once from `values` (a's first; their `next` is
    // ignored) instead of zeroed for the caller to fill. (Inline: the spring stage
    // adds two for every spring.)
    static void AddInfluences(TContRun<KqPhysStepInfluenceRec>& run, KqPhysKineticProps* a, KqPhysKineticProps* b,
                              const KqPhysStepInfluenceRec values[2], KqPhysStepInfluenceRec* out[2]) {
        AddInfluencesFilled(run, a, b, [values](int k, KqPhysStepInfluenceRec& r) { r = values[k]; }, out);
    }
    // The same, each record written in the pool's record by `fill(k, record)` (k 0 for
    // a, 1 for b), which sets every field (`next` is set after it), so nothing is staged
    // and copied.
    template <class Fill>
    static void AddInfluencesFilled(TContRun<KqPhysStepInfluenceRec>& run, KqPhysKineticProps* a,
                                    KqPhysKineticProps* b, Fill&& fill, KqPhysStepInfluenceRec* out[2]) {
        // a's first; once the pool cannot grow, every later one is null too.
        KqPhysStepInfluenceRec* ra = nullptr;
        KqPhysStepInfluenceRec* rb = nullptr;
        if (a && b)
            run.AllocTwo(ra, rb);
        else if (a)
            ra = run.Alloc();
        else if (b)
            rb = run.Alloc();
        if (ra) {
            fill(0, *ra);
            ra->next = a->influences;
            a->influences = ra;
        }
        if (rb) {
            fill(1, *rb);
            rb->next = b->influences;
            b->influences = rb;
        }
        out[0] = ra;
        out[1] = rb;
    }
    // Names the influence pool for reports (what every adder does first).
    static void NameInfluencePool();
    // Awake when the awake level is not 0 (NaN counts as not 0), or when an influence's
    // magnitude is greater than the threshold.
    // (Inline: the spring stage asks it of both ends of every spring.)
    bool IsAwake(float threshold) const {
        if (awakeLevel != 0.0f) return true;  // a NaN level is not 0
        if (!influences) return false;
        float largest = -1.0f;
        for (const KqPhysStepInfluenceRec* r = influences; r; r = r->next)
            if (r->magnitude > largest) largest = r->magnitude;
        return largest > threshold;
    }
    // The level clamped to 0..1 (a NaN level is 0).
    void SetAwake(float level);
    // Level 0, velocities zeroed, influences dropped.
    void Sleep();
    // Sleeps on true; sets the level to 1 on false.
    void Sleep(bool sleep);
};

// A step visits every object's record, in the domains' chain order.
YQ_TCONT_HUGE_PAGES(KqPhysKineticProps);
