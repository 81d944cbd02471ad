/*
 * Drives the legacy physics frame by frame and copies the motion of its bodies into the renderer's
 * entities. Preparing a frame selects the fixed-step clock mode and the solver's sub-step; the
 * step then moves the simulation clock and runs the physics. The dynamics copy afterwards reads
 * velocities, placement and the reached time out of the physics world. Averages, one-time flags
 * and counters live in one process-wide state object. The collider setup uses one of those flags
 * to take a different path after its first call.
 */
#include "Studio/Korvane/FirstScenePhysics.h"

#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/FirstSceneInternal.h"
#include "Studio/Korvane/VArezedObject.h"

#include "Core/CommandLine.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "game_core/PhysicsState.h"
#include "game_core/kqStreaming.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeHead.h"
#include "kqPhys/KqPhysStep.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/KqTimer.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace yq::studio {

namespace {

// Serves both as the text searched for inside material names and as the name stored in the
// generation hint, so a hint made here passes the comparison on a later look.
constexpr const char* kRockMaterial = "rock/default/normal";
// Assemblies hang their parts on at most this many joint groups, and an assembly's
// parts are followed this deep (a joint cycle ends at the visited set before that).
constexpr int kMaxJointGroups = 4;
constexpr int kMaxAssemblyDepth = 16;
// Sizes both the visited list and the stack of pending parts, so the walk needs no heap memory and
// its reach is bounded.
constexpr int kMaxAssemblyParts = 256;
// The dynamics copy's budget a copy, and how many copies one clock reading times.
constexpr double kEntityCopyBudgetS = 0.001;
constexpr std::int32_t kCopiesPerReading = 64;

// Measures how long a step takes in real time. It is separate from the simulation clock, which may
// be scaled, forced or moved by fixed steps. The static is created on first use and then shared by
// all calls.
_KqTimer& PhysicsStepStopwatch() {
    static _KqTimer timer;
    return timer;
}

// Falls back to `empty` for a null name as well as for one without characters. The pointer may
// lead into the object's own name, so it must not be kept longer than the object.
const char* ObjectName(const _ZdObj2_& o, const char* empty) {
    const char* s = o.name.GetStr();
    return s && *s ? s : empty;
}

// Written as a negated equality so that NaN counts as a change. The values 0.0 and -0.0 compare
// equal, so a flipped sign on zero alone is no change.
bool Differs(float a, float b) { return !(a == b); }  // NaN always differs

void WarnBoth(const char* message) {
    YQ_LOG_WARN("{}", message);
    LegacyLog()
        .PutText("Warning: FirstScene::InitLegacyPhysicsSurfaceCollidees: ")
        .PutText(message)
        .PutText("\n");
}

// Each entity's copy is watched by the operation's guard, the clock read once a stretch
// of kCopiesPerReading copies (a reading costs about what a copy does): a stretch within
// the budget holds every copy of it within the budget, and a stretch past it is reported
// with its entities named, as which of them took the time is not known. The stretch ran
// from the reading `startS`; the answer is its end reading, the next stretch's start.
double TimeEntityCopies(double startS, std::int32_t firstEntity, std::int32_t lastEntity, std::int32_t copies,
                        std::int64_t frame) {
    FS_GUARD_FROM(guard, startS, kEntityCopyBudgetS, "UpdateDynamicsInRendEntityOnServer", true, 1.0, frame);
    const double end = GetAppTime();
    // The entity range is spelled out only for a stretch of several copies that ran over the
    // budget, so the usual case builds no strings.
    if (copies > 1 && end - startS > kEntityCopyBudgetS)
        guard.SetDetail(" (the copies of entities #" + std::to_string(firstEntity) + " to #" +
                        std::to_string(lastEntity) + ", " + std::to_string(copies) + " of them, timed together)");
    // The guard is closed with the very reading that is returned. Consecutive stretches therefore
    // meet exactly, with no gap or overlap between them.
    guard.EndAt(end);
    return end;
}

} // namespace

LegacyPhysicsFrameState& GetLegacyPhysicsFrameState() {
    static LegacyPhysicsFrameState state;
    return state;
}

const char* FormatPhysStepLine(float averageStepS, const std::int64_t btCache[4]) {
    // The counters arrive as hits, misses, collisions, writes but are printed as writes, misses,
    // collisions, hits. The share is hits out of hits plus misses: 300 and 100 give 75.0. The
    // divisor is at least 1, so a frame without lookups prints 0.0 instead of dividing by zero.
    const std::int64_t hits = btCache[0], misses = btCache[1], collisions = btCache[2], writes = btCache[3];
    const float total = float(std::max<std::int64_t>(hits + misses, 1));
    const float percent = float(hits) / total * 100.0f;
    return TFmt::Cat8(TFmt::Cat2("Phys step takes ", TFmt::Float(averageStepS * 1000.0f, 2, false)),
                      "ms; Terrain BT cache writes/misses/collis/hits/hit%: ", TFmt::Int64(writes, 0, '0', ','),
                      TFmt::Cat2(" / ", TFmt::Int64(misses, 0, '0', ',')),
                      TFmt::Cat2(" / ", TFmt::Int64(collisions, 0, '0', ',')),
                      TFmt::Cat2(" / ", TFmt::Int64(hits, 0, '0', ',')), TFmt::Cat2(" / ", TFmt::Float(percent, 1, false)),
                      "\n");
}

std::int32_t RegenerateTerrainColliders(std::int32_t, const std::int32_t*, const std::int32_t*, std::int64_t,
                                        std::int32_t) {
    // Only the number of requests is recorded; none of the arguments is read, and the answer is
    // always 0.
    ++GetLegacyPhysicsFrameState().regenerations;
    return 0;
}

std::int64_t LegacyPhysicsDomainStep(std::int64_t fixedStepUs, std::int64_t largestSubStepUs) {
    if (fixedStepUs <= 0 || largestSubStepUs <= 0) return fixedStepUs;
    // Rounds the number of parts up, so a part is never longer than the largest sub-step: 16667
    // with a largest of 5000 makes 4 parts of 4166. The division then rounds down, so the parts
    // together may fall a few microseconds short, here by 3. For positive input the result is at
    // least 1.
    const std::int64_t parts = (fixedStepUs + largestSubStepUs - 1) / largestSubStepUs;
    return fixedStepUs / parts;
}

std::uint8_t LegacyCollideeLevel(std::int32_t sizeExponent, std::int32_t headLevel) {
    // A head without level records hints level 0, whatever the size.
    if (headLevel < 0)
        return 0;
    // An exponent of -5 with a head level of 3 gives -5 + 13 - 3 = 5, while a head level of 10
    // would give -2 and is raised to 0. The sum is done in 64 bits so extreme arguments cannot
    // overflow, and only its low 8 bits are returned.
    const std::int64_t l = std::max<std::int64_t>(0, std::int64_t(sizeExponent) + 13 - headLevel);
    return std::uint8_t(l & 0xFF);
}

void FirstScene::PrepareLegacyPhysicsFrame(std::int64_t, std::int64_t, std::int64_t fixedStepUs) {
    _KqPhysWorld& w = *GetKqPhysWorld();
    // The statistics are cleared even when the step length is zero or negative; only the timing is
    // left alone in that case.
    w.ResetStepStats();
    if (fixedStepUs <= 0) return;
    const std::int64_t domainStep = LegacyPhysicsDomainStep(fixedStepUs, w.stepper.params.maxBaseStepUs);
    PhysicsStepSettings& timing = GetProjCore().physicsStep;
    // The low two bits select the clock mode, and the value 2 is the one DoLegacyPhysicsStep tests
    // for its fixed step. The other bits are kept: 0x15 becomes 0x16.
    timing.mode = (timing.mode & ~3u) | 2u;
    w.stepper.params.ChangeDomainStep(domainStep);
}

void FirstScene::DoLegacyPhysicsStep(std::int32_t frame, std::int64_t forcedStepUs, std::int64_t, std::int32_t) {
    FS_GUARD(guard, 0.01, "DoLegacyPhysicsStep", true, 5.0, LegacyFrame(renderObject_.get()));
    _KqPhysWorld& w = *GetKqPhysWorld();
    LegacyPhysicsFrameState& state = GetLegacyPhysicsFrameState();
    // Emptied before the physics runs, so what it holds after the step does not include entries
    // from earlier frames.
    w.carve.mInteractionArray.clear();

    _KqTimer& sim = PhysicsStopwatch();
    const PhysicsStepSettings& timing = GetProjCore().physicsStep;
    const float scale = GetSimulationSpeed();
    // The clock moves in one of three ways. A forced step wins and ignores the simulation speed,
    // the fixed mode adds the configured step times the speed, and otherwise real time is
    // followed. A fixed step of 16667 at speed 0.5 adds 8333.
    if (forcedStepUs > 0) {
        sim.Shift(forcedStepUs);
    } else if ((timing.mode & 3u) == 2u) {
        sim.Shift(std::int64_t(double(timing.fixedStepUs) * double(scale)));
    } else {
        const std::int64_t before = sim.elapsedUs;
        sim.Update();
        const std::int64_t growth = sim.elapsedUs - before;
        // The update has already added the full growth, so the shift adds the difference to the
        // scaled amount. With a growth of 20000 and a speed of 0.25 the shift is 5000 - 20000 =
        // -15000, which leaves 5000. A NaN passes through the clamp unchanged and is turned into 0
        // afterwards.
        if (scale != 1.0f) {
            // A scale beyond what 32 bits hold saturates rather than wrapping.
            const double scaled = std::clamp(double(growth) * double(scale), double(INT32_MIN), double(INT32_MAX));
            sim.Shift(std::int64_t(std::int32_t(std::isnan(scaled) ? 0.0 : scaled)) - growth);
        }
    }
    // Read once, after the clock has moved, so the ring entry, the physics step and the filter
    // below all work with the same time.
    const std::int64_t T = sim.elapsedUs;
    // The remainder of a negative number is negative in C++, so a negative frame number is raised
    // to 0 before it becomes an index into the ring.
    const std::int64_t legacyFrame = std::max<std::int64_t>(LegacyFrame(renderObject_.get()), 0);
    state.frameSimTimeMs[legacyFrame % LegacyPhysicsFrameState::kFrameRing] = std::int32_t(T / 1000);

    _KqTimer& stepClock = PhysicsStepStopwatch();
    stepClock.Update();
    const std::int64_t p0 = stepClock.elapsedUs;
    KqPhysRunStep(w, frame, T, p0);
    stepClock.Update();
    const std::int64_t p1 = stepClock.elapsedUs;
    // A running average in which the newest step weighs one tenth: an average of 0.004 s and a
    // step of 9000 microseconds give 0.0036 + 0.0009 = 0.0045 s. A single slow step therefore
    // shows up only faintly.
    state.averageStepS = state.averageStepS * 0.9f + float(p1 - p0) * 1e-6f * 0.1f;

    const double now = double(KqNowUs()) * 1e-6;
    // The first call sets the last report one whole interval back, so the first line is printed at
    // once and later ones follow at the interval.
    if (!state.reportClockSet) {
        state.reportClockSet = true;
        state.lastReportS = now - LegacyPhysicsFrameState::kReportIntervalS;
    }
    if (now - state.lastReportS >= LegacyPhysicsFrameState::kReportIntervalS) {
        state.lastReportS = now;
        TLogStream& log = LegacyLog();
        auto line = log.LockLine();
        log.PutColor(TLogColor::LightGreen).PutText(FormatPhysStepLine(state.averageStepS, w.btCache));
        log.PutColor(TLogColor::Grey);
    }
    // Comes after the step and is skipped when no edit interactions are listed. The filter takes
    // seconds, hence the conversion from microseconds.
    if (!w.carve.mEditOpInteractionArray.empty())
        KqPhysExecuteStep::Interactions::FilterInteractionsForCarveOps(w, double(T) * 1e-6);
}

void FirstScene::InitLegacyPhysicsSurfaceCollidees(std::int32_t sizeExponent) {
    FS_GUARD(guard, 60.0, "InitLegacyPhysicsSurfaceCollidees", false, 0.0, LegacyFrame(renderObject_.get()));
    _KqProjCore& core = GetProjCore();
    _KqPhysWorld& w = *GetKqPhysWorld();
    LegacyPhysicsFrameState& state = GetLegacyPhysicsFrameState();
    TLogStream& log = LegacyLog();
    log.PutColor(TLogColor::LightYellow)
        .PutText("FirstScene::InitLegacyPhysicsSurfaceCollidees: gen-colliders hint is set to ")
        .PutText(core.physicsStep.genColliders ? "Yes" : "No")
        .PutText("\n")
        .PutColor(TLogColor::Grey);
    // The box lists are emptied on every call, before the first-call test, so both paths below
    // start without old boxes.
    w.collidees.ClearBoxLists();

    const volume::_KqVPlotterHead* head = core.collections.Get(0);
    // The head's first level: its first view's finest level, when it has a view.
    const std::int32_t headLevel = head && head->GetViewCount() > 0 ? head->GetView(0).slots[0].voxelShift : -1;

    if (state.collideesInitialised) {
        log.PutColor(TLogColor::LightYellow)
            .PutText("FirstScene::InitLegacyPhysicsSurfaceCollidees: re-initializing terrain collidees (may be "
                     "expensive)!\n")
            .PutColor(TLogColor::Grey);
        const std::int32_t lo[3] = {-33554432, -33554432, -33554432};
        const std::int32_t hi[3] = {33554432, 33554432, 33554432};
        RegenerateTerrainColliders(head ? head->GetCollectionIndex() : 0, lo, hi,
                                   LegacyFrame(renderObject_.get()), 2);
    } else {
        // Set before the work is done, so this branch runs once per process. Later calls take the
        // path above, which neither uses the size exponent nor changes the hint.
        state.collideesInitialised = true;
        const bool hadHint = !w.collidees.genHints.empty();
        if (hadHint) {
            // A hint that already exists is only compared with the expected collection and
            // material. A mismatch produces a warning, and the hint keeps its values.
            const KqPhysCollideeGenHint& h = w.collidees.genHints[0];
            if (h.ids[3] != 0) WarnBoth("Collection (ph) mismatch in collidee gen hint #0");
            if (std::strncmp(h.material, kRockMaterial, sizeof h.material) != 0)
                WarnBoth("Material hint string error in hint #0");
            log.PutText("Updating volume collidees .. ");
        } else if (const std::int32_t i = w.collidees.AddGenHint(); i >= 0) {
            KqPhysCollideeGenHint& h = w.collidees.genHints[std::size_t(i)];
            // Stays at -1 when no material name contains the text. Otherwise the lowest matching
            // index wins, since the loop stops at the first hit. The length test must come before
            // the search, because strstr would run past a name that has no terminator inside its
            // field.
            std::int32_t material = -1;
            for (std::int32_t m = 0; m < std::int32_t(w.materials.Capacity()); ++m)
                if (const _KqPhysMaterial* r = w.materials.Find(m);
                    r && strnlen(r->name, sizeof r->name) < sizeof r->name && std::strstr(r->name, kRockMaterial)) {
                    material = m;
                    break;
                }
            w.collidees.SetGenHintMaterial(h, kRockMaterial, material);
            // The common collection, then the ids 0, -1 and 0 the collidee code expects.
            w.collidees.SetGenHintIds(h, 0, 0, -1, 0);
            // Without a head or a view the head level is -1, and the answer is then 0 for any size
            // exponent. Both level entries receive the same value.
            const std::uint8_t level = LegacyCollideeLevel(sizeExponent, headLevel);
            h.levels[0] = h.levels[1] = level;
            for (int a = 0; a < 3; ++a) {
                // The logarithm of 2 is 1, which lies inside the clamp, so each axis gets a shift
                // of 1 and a cell size of 1 << 1 = 2.
                h.cellShift[a] = std::clamp(std::int32_t(std::floor(std::log2(2.0))), 0, 2);
                h.cellSize[a] = 1 << h.cellShift[a];
            }
            const std::int32_t settings[5] = {1, 2, 7, 2, 1000};
            // Copies the five 32-bit values as raw bytes, so the hint's settings must offer at
            // least 20 bytes and keep the same element type and order.
            std::memcpy(h.settings, settings, sizeof settings);
            log.PutText("Generating volume collidees ..\n");
        }
        const double start = double(KqNowUs()) * 1e-6;
        // No collider is generated from the voxel surface: the count is 0.
        const double took = double(KqNowUs()) * 1e-6 - start;
        log.PutColor(TLogColor::LightYellow)
            .PutText("FirstScene::InitLegacyPhysicsSurfaceCollidees: UpdateVolume created cldees=0 done in ")
            .PutText(TFmt::Double(took, 1, false))
            .PutText("s\n")
            .PutColor(TLogColor::Grey);
    }

    // The flag is written in both directions, so a call without the option clears what an earlier
    // setting left behind.
    if (CommandLine::ProcessWide().GetOptionInt("enable-wheeltracks", 0) != 0) {
        core.coreFlags |= _KqProjCore::kWheelTracks;
        log.PutText("NOTE: FirstScene::InitLegacyPhysicsSurfaceCollidees: Wheeltracks enabled but NOT calculating "
                    "surface layer - we're not using the surface layer anymore\n");
    } else {
        core.coreFlags &= ~_KqProjCore::kWheelTracks;
    }
}

// Walks all renderer entities and refreshes the motion record of each one tied to a legacy object.
// All records of one walk share the same receive time, so clients see them as one moment. Without
// a render object nothing happens.
void FirstScene::UpdateDynamicsInRendEntitiesOnServer(std::int64_t timeBaseUs, std::int64_t nowUs,
                                                      std::int64_t offsetUs, float timeScale) {
    if (!renderObject_) return;
    YQRendVolume::_YQVVRenderer& r = renderObject_->renderer;
    LegacySceneWorld& world = *GetLegacySceneWorld();
    LegacyPhysicsFrameState& state = GetLegacyPhysicsFrameState();
    // The walk's first clock reading is every record's receive time and the start of
    // the first stretch of copies the guard times; each stretch's end reading starts
    // the next.
    const std::int64_t receiveUs = KqNowUs();
    const std::int64_t frame = LegacyFrame(renderObject_.get());
    // The guard sets this start against an end read from GetAppTime, so both clocks must count
    // from the same origin for the difference to mean anything.
    double readingS = double(receiveUs) * 1e-6;
    std::int32_t copies = 0, first = -1, last = -1;
    const std::int32_t count = r.EntityIds().Length();
    for (std::int32_t i = 0; i < count; ++i) {
        YQRendVolume::_Entity* e = r.GetEntity(i);
        // A negative transform id marks an entity without a legacy object. It is passed over
        // silently, unlike an id that leads nowhere, which is reported further down.
        if (!e || e->entityTransform.id < 0) continue;
        const std::int32_t index = e->entityTransform.id;
        if (const _ZdObj2_* o = world.objects.Find(index)) {
            // A body of its own is copied straight; an assembly walks its parts.
            if (o->kinetic)
                CopyLegacyDynamics(*o, *e, timeBaseUs, nowUs, offsetUs, timeScale, receiveUs);
            else
                CopyAssemblyDynamics(index, i, timeBaseUs, nowUs, offsetUs, timeScale, receiveUs);
            if (first < 0) first = i;
            last = i;
            // With 150 copied entities this fires after the 64th and the 128th, and the remaining
            // 22 are timed after the loop. Only copies are counted, not skipped entities.
            if (++copies == kCopiesPerReading) {
                readingS = TimeEntityCopies(readingS, first, i, copies, frame);
                copies = 0;
                first = -1;
            }
        } else if (state.invalidEntityWarningArmed) {
            // Disarmed before printing, so a scene with many stale ids writes one warning instead
            // of one per entity and frame.
            state.invalidEntityWarningArmed = false;
            LegacyLog()
                .PutColor(TLogColor::LightYellow)
                .PutText("Warning: FirstScene::UpdateDynamicsInRendEntitiesOnServer: found renderer's entity #")
                .PutInt(i)
                .PutText(" referring an invalid legacy-scene object #")
                .PutInt(index)
                .PutText("\n")
                .PutColor(TLogColor::Grey);
        }
    }
    if (copies > 0) TimeEntityCopies(readingS, first, last, copies, frame);
}

// Refreshes a single entity with the same choice between body and assembly as the full walk, but
// with a guard and receive time of its own. An unknown entity or object makes it return without
// touching any record.
void FirstScene::UpdateDynamicsInRendEntityOnServer(std::int32_t objectIndex, std::int32_t entityId,
                                                    std::int64_t timeBaseUs, std::int64_t nowUs, std::int64_t offsetUs,
                                                    float timeScale) {
    if (!renderObject_) return;
    // One clock reading for the guard's start and the record's receive time.
    const std::int64_t receiveUs = KqNowUs();
    FS_GUARD_FROM(guard, double(receiveUs) * 1e-6, kEntityCopyBudgetS, "UpdateDynamicsInRendEntityOnServer", true,
                  1.0, LegacyFrame(renderObject_.get()));
    YQRendVolume::_Entity* e = renderObject_->renderer.GetEntity(entityId);
    const _ZdObj2_* o = GetLegacySceneWorld()->objects.Find(objectIndex);
    if (!e || !o) return;
    if (o->kinetic)
        CopyLegacyDynamics(*o, *e, timeBaseUs, nowUs, offsetUs, timeScale, receiveUs);
    else
        CopyAssemblyDynamics(objectIndex, entityId, timeBaseUs, nowUs, offsetUs, timeScale, receiveUs);
}

// An assembly has no motion of its own, so this walks depth-first through its joints to the bodies
// that do and copies those into the one entity given.
void FirstScene::CopyAssemblyDynamics(std::int32_t objectIndex, std::int32_t entityId, std::int64_t timeBaseUs,
                                    std::int64_t nowUs, std::int64_t offsetUs, float timeScale,
                                    std::int64_t receiveUs) {
    if (!renderObject_) return;
    YQRendVolume::_Entity* e = renderObject_->renderer.GetEntity(entityId);
    if (!e) return;
    LegacySceneWorld& world = *GetLegacySceneWorld();
    _KqPhysWorld& physics = *GetKqPhysWorld();
    // Assemblies pass their parts' motion on through joints; a joint cycle (or a part
    // reached twice) is stopped by the visited list, the walk by its depth and size.
    struct Pending {
        std::int32_t object;
        int depth;
    };
    std::int32_t visited[kMaxAssemblyParts];
    std::int32_t visitedCount = 0;
    Pending stack[kMaxAssemblyParts];
    std::int32_t top = 0;
    stack[top++] = {objectIndex, 0};
    while (top > 0) {
        const Pending p = stack[--top];
        // The test is made when a part is taken off the stack, not when it is pushed. A part may
        // therefore wait there twice, but it is handled once.
        if (std::find(visited, visited + visitedCount, p.object) != visited + visitedCount) continue;
        if (visitedCount >= kMaxAssemblyParts) break;
        visited[visitedCount++] = p.object;
        _ZdObj2_* o = world.objects.Find(p.object);
        if (!o) continue;
        if (!o->kinetic) {
            // An assembly at the depth limit is dropped without looking at its parts, while bodies
            // waiting on the stack at that depth are still copied.
            if (p.depth >= kMaxAssemblyDepth) continue;
            // Parts are pushed in reverse so they are handled in list order.
            Pending parts[kMaxJointGroups * kKqMaxJointsCached];
            std::int32_t partCount = 0;
            ForEachJointOfObject(physics, *o, p.object, [&](const _KqPhysJoint& joint, std::int32_t, std::int32_t) {
                // Only joints of kind 0 or 1 whose second object exists are followed. The array
                // has room for a full set of cached joints in each of the joint groups, and
                // nothing here checks the count against it.
                if (joint.kind <= 1 && world.objects.Find(joint.second))
                    parts[partCount++] = {joint.second, p.depth + 1};
            });
            // Parts A, B and C are pushed as C, B, A, so A is taken off first. If the stack fills
            // up, the parts not yet pushed are the ones from the front of the list.
            for (std::int32_t k = partCount - 1; k >= 0 && top < kMaxAssemblyParts; --k) stack[top++] = parts[k];
            continue;
        }
        // Every body reached writes the same entity record, so the record ends up holding the last
        // body in walk order. A body's own joints are not followed.
        CopyLegacyDynamics(*o, *e, timeBaseUs, nowUs, offsetUs, timeScale, receiveUs);
    }
}

void FirstScene::CopyLegacyDynamics(const _ZdObj2_& o, YQRendVolume::_Entity& e, std::int64_t timeBaseUs,
                                    std::int64_t nowUs, std::int64_t offsetUs, float timeScale,
                                    std::int64_t receiveUs) {
    using Rec = YQRendVolume::DynamicsRecord;
    Rec& d = e.dynamics;
    // The caller must have checked that the object has kinetic data; it is dereferenced here
    // without a test.
    const KqPhysKineticProps& k = *o.kinetic;
    _KqPhysWorld& physics = *GetKqPhysWorld();
    const _KqPhysDynamicProps* props = physics.FindDynProps(o.physicsIndex2);
    // The body's centre of mass: marked when its props say the centre is offset.
    const std::uint32_t marker = props ? std::uint32_t(props->centreOffset) : 0u;
    const float ref[3] = {marker ? props->centre[0] : 0.0f, marker ? props->centre[1] : 0.0f,
                          marker ? props->centre[2] : 0.0f};
    const bool wasMarked = (d.flags & Rec::kHasCom) != 0;
    // Assumes a change and withdraws it in two cases: no centre before and none now, or a centre
    // before and the same one now. A centre that appears, disappears or moves stays a change. From
    // here on `changed` is only ever raised, never lowered.
    bool changed = true;
    if (marker == 0 && !wasMarked) changed = false;
    if (marker == 1 && wasMarked && !Differs(ref[0], d.centerOfMass[0]) && !Differs(ref[1], d.centerOfMass[1]) &&
        !Differs(ref[2], d.centerOfMass[2]))
        changed = false;
    d.flags = marker ? (d.flags | Rec::kHasCom) : (d.flags & ~Rec::kHasCom);
    std::memcpy(d.centerOfMass, ref, sizeof ref);

    // The physics keeps one estimate of each velocity.
    for (int a = 0; a < 3; ++a) {
        // Each comparison has to come before its assignment, since afterwards old and new would be
        // equal and no change could be seen.
        changed |= Differs(d.velocity[a], k.linearVelocity[a]) || Differs(d.angularVelocity[a], k.angularVelocity[a]);
        d.velocity[a] = k.linearVelocity[a];
        d.angularVelocity[a] = k.angularVelocity[a];
    }

    // The integer division drops the part below a millisecond: 1234567 becomes 1234000.
    const std::int64_t stateUs = physics.stepper.reachedStamp / 1000 * 1000;
    d.stateTime = d.physicsTime = stateUs;
    d.serverFrameTime[0] = timeBaseUs;
    // The floor of 0.01 prevents a division by zero when time stands still. An offset of 20000 at
    // a scale of 0.5 predicts 40000. The clamp to 9.0e18 stays inside the 64-bit range, and a NaN
    // becomes 0, so the conversion to an integer is always defined.
    const float rate = std::max(timeScale, 0.01f);
    const double predicted = std::clamp(double(float(offsetUs) / rate), -9.0e18, 9.0e18);
    d.serverFrameTime[1] = std::int64_t(std::isnan(predicted) ? 0.0 : predicted) - timeBaseUs + nowUs;
    d.timeCorrection = offsetUs;
    d.receiveTime = receiveUs;

    // The special state: a simulated body, its awake level the parameter.
    const bool special = k.simulated;
    const float parameter = special ? k.awakeLevel : 0.0f;
    // Compares with the old flag and parameter, so it must run before the two lines that overwrite
    // them.
    changed |= Differs(d.velocityFactor, parameter) || special != ((d.flags & Rec::kMoving) != 0);
    d.velocityFactor = parameter;
    d.flags = special ? (d.flags | Rec::kMoving) : (d.flags & ~Rec::kMoving);
    // A record that was never filled counts as changed, even if its zeros happen to match the
    // body.
    if (!(d.flags & Rec::kValid)) changed = true;
    d.flags |= Rec::kValid;

    // A jointed body's placement is the physics' own; the view (zeroed when made) is
    // made only for those.
    const yq::Mat4f entityMatrix = e.entityTransform.GetMatrix();
    float ownMatrix[16];
    bool own = false;
    if (o.joint) {
        KqPhysObjectView view;
        // The physics may not know the body or may have no transform for it. In that case the
        // entity's own matrix is used, as it is for bodies without joints.
        own = physics.FindObject(o.oidx, view) && view.hasTransform;
        if (own) std::memcpy(ownMatrix, view.transform, sizeof ownMatrix);
    }
    const float* m = own ? ownMatrix : entityMatrix.Data();
    for (int i = 0; i < 16; ++i) changed |= Differs(d.matrix[i], m[i]);
    std::memcpy(d.matrix, m, sizeof d.matrix);
    // Sets all 64 bits of the pending mask. The moving flag was refreshed above, so this looks at
    // the body's present state: a change on a body that is not simulated is stored but leaves the
    // mask as it was.
    if (changed && (d.flags & Rec::kMoving)) e.dynamicsPendingClients = ~std::uint64_t{0};
}

bool FirstScene::HoldsPreCreatedVehicles() const { return GetProjCore().vehicles.GetVehicleCount() > 0; }

// Logs each vehicle and its parts and notes which of them have a renderer entity. It looks
// entities up and does not create them; a vehicle whose body object is gone is left out.
void FirstScene::AckSceneWithVehicles() {
    FS_GUARD(guard, 0.01, "AckSceneWithVehicles", false, 0.0, LegacyFrame(renderObject_.get()));
    TLogStream& log = LegacyLog();
    log.PutText("FirstScene::AckSceneWithVehicles: Acking new scene with pre-created legacy vehicles\n");
    if (!renderObject_) return;
    YQRendVolume::_YQVVRenderer& r = renderObject_->renderer;
    LegacySceneWorld& world = *GetLegacySceneWorld();
    _KqPhysWorld& physics = *GetKqPhysWorld();
    const _VehicleMan& vehicles = GetProjCore().vehicles;
    const std::int32_t count = vehicles.GetVehicleCount();
    for (std::int32_t v = 0; v < count; ++v) {
        const std::int32_t bodyIndex = vehicles.GetVehicleObject(v);
        const _ZdObj2_* body = world.objects.Find(bodyIndex);
        if (!body) continue;
        const std::int32_t entity = r.FindEntityByTransformId(bodyIndex);
        log.PutText("\nVehicle: ").PutText(ObjectName(*body, "?"));
        log.PutText(entity < 0 ? " doesn't have a renderable entity (not adding it)\n" : " added\n");
        // The parts: the second objects of the body's joints over its groups, in order.
        std::int32_t part = 0;
        ForEachJointOfObject(physics, *body, bodyIndex, [&](const _KqPhysJoint& joint, std::int32_t, std::int32_t) {
            // Counted before the object is looked up, so the printed number is the part's position
            // among the joints. A missing object leaves a gap in the numbering instead of shifting
            // the parts after it.
            const std::int32_t k = part++;
            const _ZdObj2_* p = world.objects.Find(joint.second);
            if (!p) return;
            log.PutText("  part #").PutInt(k).PutText(": ").PutText(ObjectName(*p, "?"));
            log.PutText(r.FindEntityByTransformId(joint.second) < 0
                            ? " doesn't have a renderable entity (not adding it)\n"
                            : " added\n");
        });
    }
}

} // namespace yq::studio
