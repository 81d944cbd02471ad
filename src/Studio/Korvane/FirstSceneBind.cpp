// Binding loaded geometry to the voxel renderer's sources and entities, and the entity
// operations of the world scene's voxel interface.
#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/FirstSceneInternal.h"
#include "Studio/Korvane/VArezedObject.h"

#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Database/LayerManager.h"
#include "game_volume/kqVolumeCollectionTable.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <cstdint>

#include <algorithm>
#include <cmath>

namespace yq::studio {

// Defined elsewhere. Both database bind methods use it: one passes the result to the new source,
// the other sets it on the entity when no atlas object is involved.
AABBi ContentBox(const volume::_KqVPlotterHead& head);

namespace {

using YQRendVolume::_Entity;
using YQRendVolume::_Source;
using YQRendVolume::_YQVVRenderer;

// The result is either a literal or the buffer inside spec.pathname, so it may be used only while
// the spec is alive and its path unchanged.
const char* ShownPath(const InputGeometrySpec& spec) {
    return spec.pathname.empty() ? "<pathname not set>" : spec.pathname.c_str();
}

// Gives the source an out-stream encoder; a new one when asked (-2), owned by the source.
void SetOutStream(_Source& source, std::int32_t& encoder) {
    bool owned = false;
    // The encoder is passed by reference, so the index of a newly created coder replaces -2 in the
    // caller's variable. If creation fails, the negative result stays there and nothing is marked
    // as owned.
    if (encoder == -2) {
        encoder = CoderMan::Get().CreateCoder();
        owned = encoder >= 0;
    }
    // Any other negative index leaves the source with a null coder. An index supplied by the
    // caller is attached but never marked as owned.
    source.outCoderIndex = encoder;
    source.outCoder = encoder >= 0 ? CoderMan::Get().GetCoder(encoder) : nullptr;
    source.ownsOutCoder = owned ? 1 : 0;
}

// Compares element by element with a tolerance of 0.001, so 1.0005 on the diagonal still counts as
// identity. The test is a negated "<=", which makes a NaN element fail it and the matrix count as
// a real transform.
bool IsIdentity(const Mat4f& m) {
    const Mat4f id = Mat4f::Identity();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!(std::fabs(m(r, c) - id(r, c)) <= 0.001f))
                return false;
    return true;
}

} // namespace

// Creates a source for collection c from the layer in the plotter head's slot 0 and returns its
// id, or -1 if any part is missing. The encoder may be -2 to ask for a new one, and then comes
// back as the real index.
std::int32_t FirstScene::BindVoxelDBGeometryToSource(std::int32_t c, std::int32_t& encoder) {
    FS_GUARD(guard, 0.005, nullptr, false, 0.5, -1);
    _YQVVRenderer* r = GetRenderer();
    volume::_KqVPlotterHead* head = volume::GetCollectionTable().Get(c);
    // Each lookup passes a null on to the next, so the single test below covers the whole chain.
    // That test also rejects a layer with no LODs, which must happen before the count minus one is
    // used as an index.
    database::LayerManager* layers = head ? head->GetLayerManager() : nullptr;
    database::Layer* occupancy = layers ? layers->GetLayer(head->GetSlot(0)) : nullptr;
    if (!r || !occupancy || occupancy->GetLodCount() == 0)
        return -1;
    const database::LayerLod* finest = occupancy->GetLod(0);
    const database::LayerLod* root = occupancy->GetLod(occupancy->GetLodCount() - 1);
    const std::int32_t id = r->CreateSource();
    _Source* source = r->GetSource(id);
    if (!source)
        return -1;
    // The shifts are made signed before the subtraction, so small ones go negative: a finest shift
    // of 5 gives -2, and a root shift of 12 gives 3.
    const std::int32_t range[2] = {static_cast<std::int32_t>(finest->voxelShift) - 7,
                                   static_cast<std::int32_t>(root->voxelShift) - 9};
    // Databases draw nothing yet, but scans and queries see the source by its content box.
    // The plotter head is the collection the scan checks and invalidation matches.
    r->SetSource(id, c, head, range, c == 3, ContentBox(*head));
    // The occupancy layer's bricks tell the scan which children hold nothing.
    r->SetSourceBrickLayer(*source, occupancy);
    // Done only once the source exists, so an early return above never leaves behind a new encoder
    // that no source owns.
    SetOutStream(*source, encoder);
    return id;
}

// Optionally purges the collection, checks it, picks or creates a source, checks the encoder, then
// creates and sets up the entity. The return value is a status, 0 or -1. The entity's id is
// delivered only through entityId.
std::int32_t FirstScene::BindVoxelDBGeometrySource(InputGeometrySpec& spec, std::int32_t* entityId) {
    FS_GUARD(guard, 0.03, "May take long if entity is large", false, 0.5, -1);
    _YQVVRenderer* r = GetRenderer();
    if (!r)
        return -1;
    const std::int32_t c = spec.collectionId;
    // The purge runs before the collection is looked up, so the old entities and sources are gone
    // even if the bind then fails.
    if (spec.purgeExistingEntities) {
        // Source ids are gathered first because entities are matched by source index. Entities go
        // before their sources, so none is left pointing at a removed one.
        std::vector<std::int32_t> doomed;
        for (std::int32_t s = 0; s < r->SourceIds().Length(); ++s)
            if (const _Source* src = r->GetSource(s); src && src->collectionIndex == c)
                doomed.push_back(s);
        for (std::int32_t e = 0; e < r->EntityIds().Length(); ++e)
            if (const _Entity* ent = r->GetEntity(e);
                ent && std::find(doomed.begin(), doomed.end(), ent->sourceIndex) != doomed.end())
                r->RemoveEntity(e);
        for (std::int32_t s : doomed)
            r->RemoveSource(s);
    }
    volume::_KqVPlotterHead* head = volume::GetCollectionTable().Get(c);
    database::LayerManager* layers = head ? head->GetLayerManager() : nullptr;
    // The two lookups fail with separate messages: this one means the collection itself is
    // unavailable, the later one that its occupancy layer has no usable LODs.
    if (!head || !layers) {
        LegacyLogLine(TLogColor::LightRed, fmt::format("Error: BindVoxelDBGeometrySource: Failed to fetch collection "
                                                    "#{} when binding \"{}\" - ph, vman or lman not initialized.\n",
                                                    c, spec.pathname));
        YQ_LOG_ERROR("BindVoxelDBGeometrySource: Failed to fetch collection #{} when binding {} - ph, vman or lman "
                     "not initialized",
                     c, spec.pathname);
        return -1;
    }
    database::Layer* occupancy = layers->GetLayer(head->GetSlot(0));
    if (!occupancy || occupancy->GetLodCount() == 0) {
        LegacyLogLine(TLogColor::LightRed, fmt::format("Error: BindVoxelDBGeometrySource: Failed to fetch vlod #0 or "
                                                    "root vlod in collection #{} when binding \"{}\".\n",
                                                    c, spec.pathname));
        YQ_LOG_ERROR("BindVoxelDBGeometrySource: Failed to fetch vlod #0 or root vlod in collection #{} when binding "
                     "{}",
                     c, spec.pathname);
        return -1;
    }
    // The kind records which collection the source stands for: the spec's id for a new source, 3
    // for a shared atlas source, and -1 when neither branch runs.
    std::int32_t source = -1;
    std::int32_t kind = -1;
    std::int32_t encoder = spec.outStreamEncoder;
    // A new source takes precedence, even when an atlas object index is also given. The encoder is
    // written back to the spec so that the caller sees the real index in place of -2.
    if (spec.bind && spec.newSource) {
        source = BindVoxelDBGeometryToSource(c, encoder);
        spec.outStreamEncoder = encoder;
        kind = c;
    } else if (spec.bind && spec.atlasObjectIndex >= 0) {
        // Atlas objects share the first atlas source found and use the encoder already attached to
        // it. The spec's own encoder is ignored here and left unchanged.
        source = r->FindFirstAtlasSource();
        const _Source* s = r->GetSource(source);
        encoder = s ? s->outCoderIndex : -1;
        kind = 3;
    }
    // A missing encoder is only a warning, and binding continues if there is a source. A
    // non-negative index that resolves to no coder is an error and ends the call.
    if (encoder < 0 || (spec.bind && source < 0)) {
        LegacyLogLine(TLogColor::LightYellow,
                   fmt::format("Warning: BindVoxelDBGeometrySource: Out-stream encoder not specified or set up for "
                               "colection #{} when binding \"{}\".\n",
                               c, spec.pathname));
        YQ_LOG_WARN("BindVoxelDBGeometrySource: Out-stream encoder not specified or set up for colection #{}  when "
                    "binding \"{}\".",
                    c, spec.pathname);
        // Binding without a source has nothing to show.
        if (spec.bind && source < 0)
            return -1;
    } else if (!CoderMan::Get().GetCoder(encoder)) {
        LegacyLogLine(TLogColor::LightRed, fmt::format("Error: BindVoxelDBGeometrySource: Failed to fetch out-stream "
                                                    "encoder #{} when binding \"{}\".\n",
                                                    encoder, spec.pathname));
        YQ_LOG_WARN("BindVoxelDBGeometrySource: Failed to fetch out-stream encoder #{} when binding {}", encoder,
                    spec.pathname);
        return -1;
    }
    // Without bind the call is only a check that the collection, its layer and any given encoder
    // can be resolved. No source or entity is created.
    if (!spec.bind)
        return 0;
    // Only a new source for collection 0 takes the maximum root hint. Shared atlas sources and
    // other collections take the minimum.
    const std::int32_t hint = kind == 0 ? r->common.rootSdpHintMax : r->common.rootSdpHintMin;
    const std::int32_t id = r->CreateEntity(source, hint);
    _Entity* e = r->GetEntity(id);
    if (!e)
        return -1;
    // If the atlas object cannot be attached, the entity just created is removed again. entityId
    // has not been written yet, so the caller never receives the dead id.
    if (spec.atlasObjectIndex >= 0 && BindVoxelAtlasObjectEntity(id, spec) != 0) {
        r->RemoveEntity(id);
        return -1;
    }
    // Ownership is set only when the source was made for this entity. With a shared atlas source
    // the flag is cleared explicitly, since other entities may use that source.
    if (spec.newSource)
        e->flags |= _Entity::kOwnsSource;
    else
        e->flags &= ~_Entity::kOwnsSource;
    if (kind == 0)
        e->entityFlags |= _Entity::kStaticGeometry;
    // An atlas object's entity is boxed by its own content, not the whole collection's.
    if (spec.atlasObjectIndex < 0)
        e->SetAabb(ContentBox(*head));
    // Written only on success; every failing return leaves the caller's variable as it was.
    if (entityId)
        *entityId = id;
    return 0;
}

// Binds an entity to a precompiled stream, either through a new source or by sharing the one
// already loaded from the same path. The stream must resolve even when bind is false. A missing
// out-stream encoder gives a warning but still returns 0.
std::int32_t FirstScene::BindYQVVGeometrySource(InputGeometrySpec& spec, std::int32_t* entityId) {
    FS_GUARD(guard, 0.1, nullptr, true, 0.1, -1);
    _YQVVRenderer* r = GetRenderer();
    _PrecompiledRAtomManag* stream = spec.streamIndex >= 0 ? CoderMan::Get().GetCoder(spec.streamIndex) : nullptr;
    LegacyLogLine(TLogColor::LightGreen, fmt::format("BindYQVVGeometrySource: Binding \"{}\"\n", ShownPath(spec)));
    if (!r || !stream) {
        LegacyLogLine(TLogColor::LightRed, fmt::format("Error: BindYQVVGeometrySource: Failed to fetch stream #{} when "
                                                    "binding \"{}\".\n",
                                                    spec.streamIndex, spec.pathname));
        return -1;
    }
    _PrecompiledRAtomManag::StreamInfo info;
    stream->GetStreamInfo(info);
    std::int32_t source = -1;
    if (spec.bind) {
        // Sources are matched by file path. With newSource a match is only logged; without it, a
        // match is required.
        const std::int32_t existing = r->FindSourceByFilePath(spec.pathname);
        bool shares = false;
        if (spec.newSource) {
            if (existing >= 0)
                LegacyLogLine(TLogColor::LightCyan,
                           fmt::format("BindYQVVGeometrySource: Source with data from file \"{}\" (source#{}) "
                                       "already exists, but creating another one for another entity\n",
                                       spec.pathname, existing));
            source = r->CreateSource();
            _Source* s = r->GetSource(source);
            if (!s)
                return -1;
            r->SetSource(source, stream, spec.streamIndex, info.levelMax,
                         spec.enableStreamResourcesRelease ? std::uint8_t{1} : std::uint8_t{0});
            // The path is stored on the source so that a later bind of the same file can find and
            // share it.
            r->SetSourceFilePath(*s, spec.pathname);
        } else {
            // An entity of no source would be refused by the renderer: nothing to share.
            if (existing < 0)
                return -1;
            source = existing;
            shares = true;
        }
        _Source* s = r->GetSource(source);
        const std::int32_t root = r->CalculateOptimalVVEntityRootNodeSdp(source, nullptr);
        const std::int32_t id = r->CreateEntity(source, root);
        _Entity* e = r->GetEntity(id);
        if (!e)
            return -1;
        if (entityId)
            *entityId = id;
        // The basic clock and mode are set first because the steps below override them: a damaged
        // time range resets the mode, and a start frame or start time replaces the clock.
        e->playback.StartRawClock(0);
        e->playback.playbackMode = 2;
        if (s->streamInfo.time_range[0] == -1 && s->streamInfo.time_range[1] == 1) {
            // A damaged time range plays nothing; the frame thread does not wait for it.
            LegacyLogLine(TLogColor::LightYellow,
                       fmt::format("Warning: loaded VV time range has a bug: stream_info.time_range=({},{}) - "
                                   "setting playback mode to NONE\n",
                                   s->streamInfo.time_range[0], s->streamInfo.time_range[1]));
            e->playback.playbackMode = 0;
        }
        if (shares)
            e->flags |= _Entity::kSharesSource;
        if (spec.newSource)
            e->flags |= _Entity::kOwnsSource;
        // Row 3 holds the translation, which is scaled by 8192 units per metre, so 1.5 becomes
        // 12288. The rotation part is untouched, and the work is done on a copy so the spec keeps
        // its own values.
        if (!IsIdentity(spec.geometryTransform)) {
            Mat4f m = spec.geometryTransform;
            for (int c = 0; c < 3; ++c)
                m(3, c) *= 8192.0f;
            r->SetEntityTransform(*e, -1, m);
            e->MarkInfoChanged();
        }
        e->playback.speed = spec.playbackSpeedCf;
        // A negative start frame means none was requested. The clock is started before the
        // position is set, and a negative frame index, as before the first frame, is taken as 0.
        if (spec.startFrame >= 0.0) {
            e->playback.StartFrameClock(static_cast<double>(r->frameInfo.frameIndex < 0 ? 0 : r->frameInfo.frameIndex));
            e->playback.SetFramePosition(spec.startFrame);
        }
        // Negative means not requested. If both a start frame and a start time are given, both
        // blocks run and this one comes last.
        if (spec.startTimeMs >= 0) {
            // The scan advances the clock by the renderer's frame times, so it is anchored
            // at the current one (whole milliseconds); before the first frame there is
            // none and the first scan only anchors it.
            const std::int64_t frameUs = r->frameInfo.frameTime;
            // Integer division drops the fraction: a frame time of 16683 microseconds gives 16. A
            // negative frame time is passed on as -1.
            e->playback.StartMicrosecondClock(frameUs >= 0 ? frameUs / 1000 : -1);
            // Converts milliseconds to microseconds, so 1500 becomes 1500000. Values whose product
            // would not fit in 64 bits are capped at INT64_MAX, as signed overflow would be
            // undefined.
            e->playback.SetTimePosition(spec.startTimeMs > INT64_MAX / 1000 ? INT64_MAX : spec.startTimeMs * 1000);
        }
        // Comes after the clock and position are set, so the pause applies to the final starting
        // point.
        if (spec.playbackPaused)
            e->playback.Pause();
        std::int32_t encoder = spec.outStreamEncoder;
        // On a shared source this replaces the encoder for the entities already using it, not just
        // for the new one.
        SetOutStream(*s, encoder);
        spec.outStreamEncoder = encoder;
    }
    // Read again from the spec because binding may have replaced -2 with a real index. Without
    // bind, -2 is still there and ends in the warning.
    const std::int32_t encoder = spec.outStreamEncoder;
    if (encoder < 0) {
        LegacyLogLine(TLogColor::LightYellow,
                   fmt::format("Warning: BindYQVVGeometrySource: Out-stream encoder not specified or set up for "
                               "colection #{} when binding \"{}\".\n",
                               spec.collectionId, spec.pathname));
        return 0;
    }
    if (!CoderMan::Get().GetCoder(encoder)) {
        LegacyLogLine(TLogColor::LightRed, fmt::format("Error: BindYQVVGeometrySource: Failed to fetch out-stream encoder "
                                                    "#{} when binding \"{}\".\n",
                                                    encoder, spec.pathname));
        return -1;
    }
    return 0;
}

// Replaces whatever is bound to collection 0 with one new entity on its own source with its own
// encoder (-2). The purge makes repeated calls swap the entity instead of adding another.
// Collection 0 also makes it static geometry.
std::int32_t FirstScene::BindVoxelDBGeometrySourceWithDefaults(std::int32_t* entityId) {
    InputGeometrySpec spec;
    spec.collectionId = 0;
    spec.atlasObjectIndex = -1;
    spec.streamIndex = -1;
    spec.outStreamEncoder = -2;
    spec.bind = true;
    spec.newSource = true;
    spec.enableStreamResourcesRelease = true;
    spec.purgeExistingEntities = true;
    spec.playbackSpeedCf = 1.0f;
    return BindVoxelDBGeometrySource(spec, entityId);
}

// Chooses the occluder from the object's name: names without "generated_apc" are left alone,
// turrets, cannons and wheels get a fixed radius, and the rest get a capsule fitted to the box.
// Does nothing if the renderer, entity or object is missing.
void FirstScene::UpdateVoxelAtlasObjectAsLightOccluder(std::int32_t entityId, std::int32_t legacyObjectIndex,
                                                       const std::array<std::int32_t, 6>& box) {
    _YQVVRenderer* r = GetRenderer();
    _Entity* e = GetEntity(entityId);
    LegacySceneWorld* world = GetLegacySceneWorld();
    const _ZdObj2_* object = world ? world->objects.Find(legacyObjectIndex) : nullptr;
    if (!r || !e || !object)
        return;
    YQ_LOG_DEBUG("HACK: FirstScene::BindVoxelAtlasObjectEntity: automatically adds a light-occluding capsule for "
                 "generated APC(s) - this should be replaced with something more universal");
    // The name may be null. It then becomes an empty string, which matches nothing, and the
    // function returns.
    const char* text = object->name.GetStr();
    const std::string name = text ? text : "";
    if (name.find("generated_apc") == std::string::npos)
        return;
    // For a name such as "generated_apc_wheel" only the radius is changed. Start, direction and
    // length keep their earlier values, and clients are still told of the change.
    if (name.find("turret") != std::string::npos || name.find("cannon") != std::string::npos ||
        name.find("wheel") != std::string::npos) {
        e->lightOccluder.radius = -8192.0f;
        e->infoPendingClients = YQRendVolume::kAllClients;
        return;
    }
    // The array holds the three minimum coordinates followed by the three maximum ones, so axis 1
    // takes box[1] and box[4].
    AABBi b;
    for (int a = 0; a < 3; ++a) {
        b.min[a] = box[static_cast<std::size_t>(a)];
        b.max[a] = box[static_cast<std::size_t>(a) + 3];
    }
    const YQRendVolume::LightOccluder fit = r->render.lightOccluders.BuildFromBox(b);
    // The capsule sits 0.7 m lower and is 1.2 m shorter than the fitted one, starting
    // 0.5 m in from its end: it stands for the hull, not the whole box.
    const Vec3f p = fit.start + fit.dir * 4096.0f;
    // At 8192 units per metre, 9830.4 is 1.2 m: a fitted length of 40960 (5 m) leaves 31129.6 (3.8
    // m).
    const Vec3f v = fit.dir * (fit.length - 9830.4f);
    const float length = v.Length();
    YQRendVolume::LightOccluder& o = e->lightOccluder;
    o.start = Vec3f(p.x, p.y - 5734.4f, p.z);
    // The direction is normalised again from the shortened vector. If nothing is left of it, the
    // fitted direction is kept to avoid dividing by zero.
    o.dir = length > 0.0f ? v * (1.0f / length) : fit.dir;
    o.length = length;
    // The radius is widened by 4096 units, half a metre, beyond the fitted one.
    o.radius = fit.radius + 4096.0f;
    // Clients mirror the occluder.
    e->infoPendingClients = YQRendVolume::kAllClients;
}

// --- entity operations -------------------------------------------------------------------

std::int32_t FirstScene::RemoveEntity(std::int32_t id) {
    // Only a negative id is reported as an error. Without a renderer the call still returns 0, and
    // the outcome of the removal is not passed on.
    if (id < 0)
        return -1;
    if (_YQVVRenderer* r = GetRenderer())
        r->RemoveEntity(id);
    return 0;
}

// Returns -1 for a negative id and -2 when there is no such entity. Unlike the second flag, this
// one is not marked for resending to clients.
std::int32_t FirstScene::SetEntityRenderFlag1(std::int32_t id, bool on) {
    if (id < 0)
        return -1;
    _Entity* e = GetEntity(id);
    if (!e)
        return -2;
    e->entityFlags = on ? (e->entityFlags | _Entity::kLocalVisibility) : (e->entityFlags & ~_Entity::kLocalVisibility);
    return 0;
}

std::int32_t FirstScene::SetEntityRenderFlag2(std::int32_t id, bool on) {
    if (id < 0)
        return -1;
    _Entity* e = GetEntity(id);
    if (!e)
        return -2;
    // The old flags are kept so that the entity's information is marked as changed only when the
    // bit really flips. Repeating a call with the same value causes no resend.
    const std::uint8_t before = e->entityFlags;
    e->entityFlags =
        on ? (e->entityFlags | _Entity::kGlobalVisibility) : (e->entityFlags & ~_Entity::kGlobalVisibility);
    if (e->entityFlags != before)
        e->MarkInfoChanged();
    return 0;
}

std::int32_t FirstScene::TranslateServerEntityId(std::int32_t serverId) {
    _YQVVRenderer* r = GetRenderer();
    // Server ids are translated only when the renderer is not itself the server. Otherwise the
    // result is -2, which GetEntity rejects like any negative id.
    if (!r || r->streaming.server)
        return -2;
    return r->streaming.entityMap.Get(serverId);
}

namespace {
// Collects, in ascending order, the ids of entities whose source exists and satisfies the
// predicate. The list is cleared first, so without a renderer the caller gets an empty list, not
// old contents.
template <class Pred>
void CollectEntities(_YQVVRenderer* r, std::vector<std::int32_t>& ids, Pred pred) {
    ids.clear();
    if (!r)
        return;
    // The length covers the id range, not the number of live entities, so ids that resolve to
    // nothing are skipped.
    for (std::int32_t id = 0; id < r->EntityIds().Length(); ++id)
        if (_Entity* e = r->GetEntity(id))
            if (const _Source* s = r->GetSource(e->sourceIndex); s && pred(*s))
                ids.push_back(id);
}
} // namespace

void FirstScene::GetTerrainEntityIds(std::vector<std::int32_t>& ids) {
    CollectEntities(GetRenderer(), ids, [](const _Source& s) { return s.collectionIndex == 0; });
}

// Tests the source's input coder. The out-stream coder would not do, as database sources can have
// one too.
void FirstScene::GetStreamEntityIds(std::vector<std::int32_t>& ids) {
    CollectEntities(GetRenderer(), ids, [](const _Source& s) { return s.coder != nullptr; });
}

// Gives the content box of the source, not the entity's own box or its placement. On false the
// output is left untouched.
bool FirstScene::GetEntitySourceBox(std::int32_t id, AABBi& box) {
    _Entity* e = GetEntity(id);
    _YQVVRenderer* r = GetRenderer();
    const _Source* s = e && r ? r->GetSource(e->sourceIndex) : nullptr;
    if (!s || s->streamInfo.AABBDC.IsEmpty())
        return false;
    box = s->streamInfo.AABBDC;
    return true;
}

// Returns the stored matrix as it is, without undoing the box-centre adjustment that
// SetEntityTransform makes.
bool FirstScene::GetEntityTransform(std::int32_t id, Mat4f& transform) {
    _Entity* e = GetEntity(id);
    if (!e)
        return false;
    transform = e->entityTransform.GetMatrix();
    return true;
}

std::int32_t FirstScene::SetEntityTransform(std::int32_t id, const Mat4f& transform) {
    _Entity* e = GetEntity(id);
    if (!e)
        return -1;
    // Turning about the box centre: p' = (p - c) R + c + t.
    Mat4f m = transform;
    // With the centre at x = 10 and a half turn about y, the rotated centre is -10, so the
    // translation becomes 0 + 10 + 10 = 20. A point at 12 then lands on -12 + 20 = 8, mirrored
    // about the centre. An empty box has no centre, so the matrix is used as given.
    if (!e->aabb.IsEmpty()) {
        float c[3];
        // The sum is done in double because adding two large integer bounds could overflow.
        for (int a = 0; a < 3; ++a)
            c[a] = static_cast<float>((static_cast<double>(e->aabb.min[a]) + e->aabb.max[a]) * 0.5);
        for (int col = 0; col < 3; ++col) {
            float rotated = 0.0f;
            for (int row = 0; row < 3; ++row)
                rotated += c[row] * transform(row, col);
            m(3, col) = transform(3, col) + c[col] - rotated;
        }
    }
    // The renderer needs no check here: GetEntity returns an entity only when there is a renderer.
    GetRenderer()->SetEntityTransform(*e, -1, m);
    return 0;
}

// Returns 1 when the value is already set, 0 when it was changed and -1 when there is no entity.
// An unchanged value is not marked for resending.
std::int32_t FirstScene::SetEntityParamA(std::int32_t id, float value) {
    _Entity* e = GetEntity(id);
    if (!e)
        return -1;
    if (e->detailDelta == value)
        return 1;
    e->detailDelta = value;
    e->MarkInfoChanged();
    return 0;
}

std::int32_t FirstScene::SetEntityParamB(std::int32_t id, float value) {
    _Entity* e = GetEntity(id);
    if (!e)
        return -1;
    // The entity's prediction coefficient: the clients get it in sixteenths (0 to 15)
    // with the entity's information, which is marked for resending only when that
    // figure changes.
    if (e->predictionCf == value)
        return 1;
    // MarkInfoChanged is not called here, unlike in SetEntityParamA, because the setter decides
    // whether a resend is needed.
    e->SetPredictionCf(value);
    return 0;
}

std::int32_t FirstScene::InvalidateEntityPlacement(std::int32_t id) {
    _Entity* e = GetEntity(id);
    if (!e)
        return -1;
    // Only clears the prepared flag; nothing is recomputed during this call.
    e->rootPrepared = 0;
    return 0;
}

// A missing entity gives an empty box, which callers cannot tell from an entity whose box is
// empty.
AABBi FirstScene::GetEntityBox(std::int32_t id) {
    _Entity* e = GetEntity(id);
    return e ? e->aabb : AABBi::Empty();
}

void FirstScene::SetEntityBox(std::int32_t id, const AABBi& box) {
    if (_Entity* e = GetEntity(id))
        e->SetAabb(box);
}

// The common lookup for the entity operations, giving null for a negative id or when there is no
// renderer. The entity belongs to the renderer, so the pointer must not be used after the entity
// is removed.
YQRendVolume::_Entity* FirstScene::GetEntity(std::int32_t id) {
    _YQVVRenderer* r = GetRenderer();
    return r && id >= 0 ? r->GetEntity(id) : nullptr;
}

YQRendVolume::_Entity* FirstScene::GetEntityByServerId(std::int32_t serverId) {
    if (serverId < 0)
        return nullptr;
    // A failed translation yields a negative id such as -2, which GetEntity turns into null, so no
    // separate check is needed.
    return GetEntity(TranslateServerEntityId(serverId));
}

} // namespace yq::studio
