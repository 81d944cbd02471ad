/*
 * Keeps the table of springs and, for each object, a chain of the ids of the springs attached to
 * it, and offers a text dump and a report gate with growing pauses. A spring between two objects
 * is listed in both chains, an anchored one only in the chain of its object. Adding therefore
 * fills the table slot and then the chains, while removing an object's springs must also unlink
 * each from the object at the other end before the spring is freed.
 */
#include "kqPhys/KqPhysSpring.h"

#include "Core/Thread/Logging.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <chrono>
#include <cstring>

namespace KqPhysics {

void _Spring::SetDefaults() {
    // Fields not set below, such as maxExt, maxCompr, slack and breakForce, start at 0.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    id = -1;
    endA.oIdx = -1;
    endB.oIdx = -1;
    activity = 1.0f;
    lastEvalStamp = -1000000;
    lastEvalUnits = -1;
    restLen = 1.0f;
    stiffness = 200.0f;
    damping = 5.0f;
    evalIntervalUs = 100000;
    enabled = true;
    broken = false;
}

SpringManager::~SpringManager() { Clear(); }

void SpringManager::Clear() {
    for (IdChain*& head : objectSprings) {
        for (IdChain* n = head; n;) {
            IdChain* next = n->next;
            TCont::Free(n);
            n = next;
        }
        head = nullptr;
    }
    objectSprings.clear();
    objectSprings.shrink_to_fit();
    springs.ReleaseAll();
}

_Spring* SpringManager::AddSpring(std::int32_t a, std::int32_t b) {
    // Keeps the anchor in endB: (-1, 7) becomes (7, -1). Whoever fills the end points afterwards
    // must go by the stored oIdx, not by the argument order. The pair (-1, -1) is refused below
    // because both are equal.
    if (a == -1) std::swap(a, b);
    if (a == b || a < 0 || b < -1 || a >= kKqSpringMaxObjectIndex || b >= kKqSpringMaxObjectIndex) {
        // Log readers know the spring manager's entries by their legacy source place.
        const spdlog::source_loc place{"kqPhys/kqPhysSpring", 332, "KqPhysics::SpringManager::AddSpring"};
        YQ_LOG_AT_PLACE(place, spdlog::level::err,
                        "SpringManager::AddSpring: Cannot create spring - bad combination of object indices: "
                        "obj1Idx={} obj2Idx={}",
                        a, b);
        LegacyLog()
            .PutColor(TLogColor::LightRed)
            .PutText("SpringManager::AddSpring: Cannot create spring - bad combination of object indices: obj1Idx=")
            .PutText(TFmt::Int(a, 0, '0', ','))
            .PutText(" obj2Idx=")
            .PutText(TFmt::Int(b, 0, '0', ','))
            .PutText("\n")
            .PutColor(TLogColor::Grey);
        return nullptr;
    }
    const std::int32_t slot = springs.Add(true);
    if (slot < 0) return nullptr;
    _Spring* s = TCont::AllocNamed<_Spring>("KqPhysSpring");
    if (!s) {
        // Gives the reserved slot back, otherwise the id would stay taken without a spring behind
        // it.
        springs.Remove(slot);
        return nullptr;
    }
    springs[slot] = s;
    s->SetDefaults();
    s->id = slot;
    s->endA.oIdx = a;
    s->endB.oIdx = b;
    LinkSpringToObject(a, slot);
    if (b >= 0) LinkSpringToObject(b, slot);
    return s;
}

std::int32_t SpringManager::LinkSpringToObject(std::int32_t objIdx, std::int32_t springId) {
    if (objIdx < 0 || objIdx >= kKqSpringMaxObjectIndex) return -1;
    // Grows on demand: linking object 9 to an array of 4 makes it 10 long, the new chains being
    // empty.
    if (objectSprings.size() < std::size_t(objIdx) + 1) objectSprings.resize(std::size_t(objIdx) + 1, nullptr);
    IdChain* n = TCont::AllocNamed<IdChain>("TSimpleChain_int");
    if (!n) return -1;
    n->value = springId;
    n->next = nullptr;
    // Walks to the tail, so a chain lists its springs in the order they were linked.
    IdChain** at = &objectSprings[std::size_t(objIdx)];
    while (*at) at = &(*at)->next;
    *at = n;
    return 0;
}

std::int32_t SpringManager::UnlinkSpringFromObject(IdChain*& chain, std::int32_t springId) {
    // `at` points to the link that leads to the node, so removing the head needs no special case.
    // Only the first match is removed.
    for (IdChain** at = &chain; *at; at = &(*at)->next) {
        if ((*at)->value != springId) continue;
        IdChain* n = *at;
        *at = n->next;
        TCont::Free(n);
        return 0;
    }
    return -1;
}

std::int32_t SpringManager::RemoveAllSprings(std::int32_t objIdx) {
    if (objIdx < 0 || std::size_t(objIdx) >= objectSprings.size()) return -1;
    std::int32_t count = 0;
    // This reference stays valid through the loop because nothing in it resizes objectSprings.
    IdChain*& chain = objectSprings[std::size_t(objIdx)];
    while (chain) {
        const std::int32_t s = chain->value;
        _Spring* spring = springs.Find(s);
        if (spring) {
            // Read while the spring still exists; -1 means an anchored spring, which has no second
            // chain to clean.
            const std::int32_t other = spring->endA.oIdx == objIdx ? spring->endB.oIdx : spring->endA.oIdx;
            // A spring whose ends both name this object (its ends are plain fields) is
            // listed only in the chain walked here: unlinking it from "the other" chain
            // would free the node the walk stands on.
            if (other != -1 && other != objIdx) {
                const bool inRange = other >= 0 && std::size_t(other) < objectSprings.size();
                if (!inRange || UnlinkSpringFromObject(objectSprings[std::size_t(other)], s) != 0) {
                    const spdlog::source_loc place{"kqPhys/kqPhysSpring", 384,
                                                   "KqPhysics::SpringManager::RemoveAllSprings"};
                    YQ_LOG_AT_PLACE(place, spdlog::level::err,
                                    "SpringManager::RemoveAllConnectingSprings: Error removing spring from object "
                                    "pair, objIdx={} obj2Idx={} springIdx={}",
                                    objIdx, other, s);
                }
            }
        }
        // The head moves on before its node is freed, so the loop test never reads freed memory.
        IdChain* n = chain;
        chain = n->next;
        TCont::Free(n);
        if (spring) {
            TCont::Free(spring);
            springs[s] = nullptr;
            springs.Remove(s);
        }
        // Counts chain nodes, including one whose id no longer finds a spring.
        ++count;
    }
    return count;
}

} // namespace KqPhysics

namespace {
std::string PointText(const float p[3]) { return fmt::format("[{:g}, {:g}, {:g}]", p[0], p[1], p[2]); }
} // namespace

std::string& DumpSpring(const KqPhysics::_Spring& s, std::string& out, const char* sep) {
    if (!sep) sep = "";
    out += fmt::format("oIdxA={} @ {}{}oIdxB={} @ {}{}restLen={}{}maxExt={}{}maxCompr={}{}slack={}{}stiffness={}{}"
                       "damping={}{}breakForce={}{}enabled={}{}broken={}",
                       s.endA.oIdx, PointText(s.endA.point), sep, s.endB.oIdx, PointText(s.endB.point), sep,
                       s.restLen, sep, s.maxExt, sep, s.maxCompr, sep, s.slack, sep, s.stiffness, sep, s.damping, sep,
                       s.breakForce, sep, s.enabled ? 1 : 0, sep, s.broken ? 1 : 0);
    return out;
}

// With step 1, calls open the gate at 0 s, then from 2 s, then from 5 s: the counter is already 2
// after the first opening, so the pauses are 2, 3, 4 steps. A refused call changes nothing.
bool KqPhysBackoff::Allow(double now) {
    // The first use opens at once (as if the last report lay one pause back).
    if (started && now - last < step * counter) return false;
    started = true;
    last = now;
    ++counter;
    return true;
}

double KqPhysNowS() {
    // Initialised on the first call, which therefore returns about 0; later results count from
    // there.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
