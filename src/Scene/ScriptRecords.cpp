// The Script component leaving its scene: replication to clients, the binary record,
// the tree form and the assets it refers to.

#include "Core/Asset/Asset.h"
#include "Core/Script/ScriptSync.h"
#include "Core/Script/ScriptVars.h"
#include "Core/XFile.h"
#include "Core/Thread/Logging.h"
#include "Core/XNode.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"

#include <algorithm>

namespace yq::scene {

// Does nothing unless the component is in a server scene with a Lua state, because the sync
// channel belongs to that state.
void Script::SyncToClient(std::uint64_t clientId) {
    Object* object = GetObject();
    Scene* scene = GetScene();
    if (IsDestroyed() || scene == nullptr || !scene->IsServerScene() || scene->GetLuaState() == nullptr)
        return;
    ScriptSyncChannel& channel = scene->GetLuaState()->Sync();
    // A removal needs nothing but the component's id. It is handled before the object test, so a
    // component without an object can still be withdrawn.
    if (!syncToClients) {
        channel.SyncScriptComponentRemoved(GetId());
        return;
    }
    if (object == nullptr)
        return;
    // The path runs from the object up to the top of its tree (the root excluded).
    ObjectPath path;
    for (auto& [entryName, id] : object->GetPath())
        path.push_back(ObjectPathEntry{id, entryName});
    // The receiver looks up the first entry as the script's own object. GetPath lists the top of
    // the tree first, so House, Floor, Lamp has to become Lamp, Floor, House.
    std::reverse(path.begin(), path.end());
    // Without overrides an empty table is written, so the bytes always have the form that
    // ReadOverridesRecord loads on the client.
    XFile variables;
    if (scriptOverrides)
        scriptOverrides->XFileWrite(variables);
    else
        VarTable{}.XFileWrite(variables);
    // The client must know the object (and its owner) before the script arrives.
    object->SendOwnership(static_cast<std::uint32_t>(clientId));
    channel.SyncScriptComponent(static_cast<std::int64_t>(clientId), GetId(), luaFile, path, variables.Data());
}

void Script::ReadOverridesRecord(XFile& in) {
    if (in.Remaining() == 0)
        return;
    // The new table is read completely before it replaces the old one, so a read that throws
    // leaves the previous overrides in place.
    auto table = std::make_shared<VarTable>();
    table->XFileRead(in);
    scriptOverrides = std::move(table);
}

// Gathers links from the Lua file, from the assets that file refers to, from the overrides and
// from the current variables. Overrides are visited separately because varsTable can still be
// null, for instance right after loading.
void Script::CollectAssetRefs(AssetLinkSet& links) const {
    if (!links.Contains(luaFile.id))
        links.Add(luaFile);
    // Resolving works on a copy, so this const method leaves luaFile untouched. A script without a
    // scene resolves as on a client.
    AssetLink link = luaFile;
    const bool server = GetScene() != nullptr && GetScene()->IsServerScene();
    if (std::shared_ptr<Asset> asset = link.Resolve(server))
        asset->CollectAssetRefs(links);
    if (scriptOverrides)
        scriptOverrides->CollectAssetRefs(links);
    if (varsTable) {
        for (const auto& [key, value] : varsTable->values)
            if (value)
                value->CollectAssetLinks(links);
    }
}

// XFileRead must read these fields in exactly this order and width. A change of layout needs a
// higher kRecordVersion and a branch for the older form there.
void Script::XFileWrite(XFile& out) const {
    out.SaveTypeVer(kScriptTypeId, kRecordVersion);
    XFileWriteBase(out);
    luaFile.XFileWrite(out);
    out.Save<std::uint8_t>(syncToClients ? 1 : 0);
    out.Save<std::int32_t>(priority);
    // The table is not optional in this version: the reader always expects one, and leaving it out
    // would make it take the bytes that follow for overrides.
    if (scriptOverrides)
        scriptOverrides->XFileWrite(out);
    else
        VarTable{}.XFileWrite(out);
}

void Script::XFileRead(XFile& in) {
    const std::uint16_t version = in.LoadTypeVer(kScriptTypeId, kRecordVersion);
    // Everything tied to the previous file is dropped first, so no old variables survive into the
    // loaded component, not even when a later read throws.
    scriptOverrides.reset();
    varsTable.reset();
    declaredVars.reset();
    XFileReadBase(in);
    luaFile.XFileRead(in);
    // Records before version 4 hold two strings here. They are not used but must be consumed, or
    // the sync flag would be read from the middle of their bytes.
    if (version < 4) {
        in.LoadString();
        in.LoadString();
    }
    syncToClients = in.Load<std::uint8_t>() != 0;
    priority = in.Load<std::int32_t>();
    // Version 1 has no overrides, so scriptOverrides stays null from the reset above. A version 3
    // record skips its two strings and still reads a table here.
    if (version > 1) {
        auto table = std::make_shared<VarTable>();
        table->XFileRead(in);
        scriptOverrides = std::move(table);
    }
    // The path and name are not part of the record; they are worked out from the link just read.
    RefreshFileNames();
}

void Script::XSer(XNode& node) {
    Component::XSer(node);
    luaFile.XSer(node);
    if (node.readMode) {
        RefreshFileNames();
        // A missing Sync or Priority child keeps the value the component already has, which for a
        // new one is true and 0.
        if (XNode* sync = node.FindChild("Sync"))
            syncToClients = sync->AsBool();
        if (XNode* prio = node.FindChild("Priority"))
            priority = static_cast<std::int32_t>(prio->AsInt());
    } else {
        node.AddChild("Sync")->SetBool(syncToClients);
        node.AddChild("Priority")->SetInt(priority);
    }
    if (!scriptOverrides)
        scriptOverrides = std::make_shared<VarTable>();
    if (node.readMode) {
        // Clearing first keeps overrides from before the load from mixing with those in the node.
        scriptOverrides->Clear();
        if (XNode* child = node.FindChild("ScriptOverrides")) {
            child->readMode = 1;
            scriptOverrides->XSer(*child);
        } else {
            // Without a ScriptOverrides child, the overrides are read from the component's own
            // node.
            scriptOverrides->XSer(node);
        }
        // The current variables were built with the old overrides, so they are dropped.
        varsTable.reset();
    } else {
        scriptOverrides->XSer(*node.AddChild("ScriptOverrides"));
    }
}

} // namespace yq::scene

// ---- receiving side ------------------------------------------------------------------------

namespace yq::scene {

namespace {

// An object path as the channel writes it; the count is bounded by the bytes left
// (each entry takes at least 17).
ObjectPath ReadObjectPath(XFile& in) {
    const std::uint32_t n = in.Load<std::uint32_t>();
    // With 100 bytes left the limit is 5, so a count of 6 throws before reserve can ask for memory
    // on the word of a bad count.
    if (n > in.Remaining() / 17)
        XFile::ThrowLoadFailed();
    ObjectPath path;
    path.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        ObjectPathEntry e;
        yq::XFileRead(in, e.id);
        in.LoadString(e.name);
        path.push_back(std::move(e));
    }
    return path;
}

} // namespace

ScriptRecordResult ScriptReceiver::ReceiveScriptComponent(Scene& scene, XFile& in) {
    // All four parts are read before any check. A skipped record then still leaves the stream at
    // the start of the next one, and the caller can carry on.
    Guid id;
    yq::XFileRead(in, id);
    AssetLink link;
    link.XFileRead(in);
    const ObjectPath path = ReadObjectPath(in);
    std::string variables;
    in.ReadString(variables);
    if (path.empty() || id.IsNil())
        return ScriptRecordResult::Skipped;
    std::shared_ptr<Object> object = scene.GetObjectSharedById(path.front().id);
    if (!object || object->IsDestroyed())
        return ScriptRecordResult::Skipped;
    // An id the scene holds already names a component that is running: a repeated
    // record neither moves nor reloads it.
    if (scene.GetComponentById(id) != nullptr)
        return ScriptRecordResult::Skipped;
    std::shared_ptr<Script> script = object->AddComponent<Script>();
    if (!script)
        return ScriptRecordResult::Skipped;
    // The server's id replaces the local one, so that later calls, removals and repeated records
    // find this component.
    script->SetId(id);
    // Undoes any attach made while the component was being added without a file. FlushQueued
    // attaches it once it has compiled.
    script->Detach();
    script->SetLuaFileLink(link);
    XFile vars(std::move(variables));
    script->ReadOverridesRecord(vars);
    script->SetSyncToClients(true);
    // The queue holds weak pointers, so a script destroyed before the flush simply drops out.
    queued_.push_back(script);
    return ScriptRecordResult::Applied;
}

ScriptRecordResult ScriptReceiver::ReceiveScriptComponentRemoved(Scene& scene, XFile& in) {
    Guid id;
    yq::XFileRead(in, id);
    Component* c = scene.GetComponentById(id);
    // The type must be checked before the cast below, since the id could belong to another kind of
    // component.
    if (c == nullptr || c->GetType() != kScriptTypeId)
        return ScriptRecordResult::Skipped;
    return scene.RemoveScript(std::static_pointer_cast<Script>(c->GetSelf())) ? ScriptRecordResult::Applied
                                                                              : ScriptRecordResult::Skipped;
}

void ScriptReceiver::FlushQueued(Scene& scene) {
    if (queued_.empty())
        return;
    // Strong references keep the scripts alive through all three phases. The queue is emptied
    // before any hook runs, so a script queued meanwhile waits for the next flush and does not
    // disturb these loops.
    std::vector<std::shared_ptr<Script>> scripts;
    for (auto& w : queued_)
        if (auto s = w.lock())
            scripts.push_back(std::move(s));
    queued_.clear();
    scene.SetProcessState("Load Scripts");
    // Each phase finishes for the whole batch before the next begins, so a Start hook finds the
    // other scripts of the batch attached. IsDestroyed is asked again in every phase because a
    // hook may have destroyed a later script.
    for (auto& s : scripts)
        if (!s->IsDestroyed())
            s->Compile();
    scene.SetProcessState("Attach");
    for (auto& s : scripts)
        if (!s->IsDestroyed())
            s->Attach();
    scene.SetProcessState("Start");
    for (auto& s : scripts)
        if (!s->IsDestroyed())
            s->Start();
}

std::size_t ReceiveScriptSyncMessage(ScriptReceiver& receiver, Scene& scene, std::string_view message,
                                     std::uint64_t fromClient) {
    XFile in{std::string(message)};
    std::size_t applied = 0;
    // A message that is too short or of another kind returns 0 and is not counted as failed.
    if (in.Remaining() < ScriptSyncChannel::kHeaderSize || in.Load<std::uint32_t>() != ScriptSyncChannel::kMessageKind)
        return 0;
    in.SetReadPos(ScriptSyncChannel::kHeaderSize);
    const bool onServer = fromClient != 0;
    // A record needs at least its two-byte kind, so a single leftover byte ends the loop quietly.
    while (in.Remaining() >= 2) {
        const auto kind = static_cast<SyncRecordKind>(in.Load<std::uint16_t>());
        // A client may send nothing but RPC records. Any other kind ends the message, while calls
        // already applied stay applied.
        if (onServer && kind != SyncRecordKind::Rpc) {
            YQ_LOG_ERROR("ReceiveSyncMessage - wrong message type");
            break;
        }
        try {
            ScriptRecordResult r = ScriptRecordResult::Skipped;
            switch (kind) {
            case SyncRecordKind::ScriptComponent:
                r = receiver.ReceiveScriptComponent(scene, in);
                break;
            case SyncRecordKind::ScriptComponentRemoved:
                // Scripts created earlier in the same message are started first, so records take
                // effect in the order they were sent. The RPC case flushes for the same reason:
                // its target must be compiled before it can be called.
                receiver.FlushQueued(scene);
                r = receiver.ReceiveScriptComponentRemoved(scene, in);
                break;
            case SyncRecordKind::Rpc: {
                receiver.FlushQueued(scene);
                std::string error;
                r = receiver.ReceiveRpc(scene, in, fromClient, &error);
                if (r == ScriptRecordResult::Failed && onServer)
                    YQ_LOG_WARN("ReceiveSyncMessage - RPC record of client {} dropped: {}", fromClient, error);
                break;
            }
            // Records of other owners: stepped over.
            case SyncRecordKind::VoxelDataComponent: {
                // Each field has to be read although it is not used, because records carry no
                // common length to skip by. The result stays Skipped, so these are not counted as
                // applied.
                Guid id;
                yq::XFileRead(in, id);
                in.Load<std::int64_t>();
                ReadObjectPath(in);
                break;
            }
            case SyncRecordKind::VoxelDataComponentRemoved:
            case SyncRecordKind::ObjectRemoved: {
                Guid id;
                yq::XFileRead(in, id);
                break;
            }
            case SyncRecordKind::SceneCleared:
                in.Load<std::uint64_t>();
                break;
            case SyncRecordKind::Object: {
                std::string record;
                in.ReadString(record);
                break;
            }
            default:
                // Unknown length: nothing after it can be read.
                receiver.CountFailed();
                // Scripts received before the unknown record are still started, since this return
                // bypasses the flush at the end.
                receiver.FlushQueued(scene);
                return applied;
            }
            if (r == ScriptRecordResult::Applied)
                ++applied;
        } catch (const std::exception& e) {
            // A record that ends early or lies about its contents: dropped and counted;
            // its length is unknown, so the rest of the message goes with it.
            receiver.CountFailed();
            YQ_LOG_WARN("ReceiveSyncMessage - malformed record dropped: {}", e.what());
            break;
        }
    }
    // A malformed record also leads here, so on a client the scripts queued before it still start.
    if (!onServer)
        receiver.FlushQueued(scene);
    return applied;
}

} // namespace yq::scene
