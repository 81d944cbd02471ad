#pragma once
// The outgoing buffers of the script sync channel between a server and its clients.
//
// On a server there is one buffer per connected client; scene objects, Script and
// voxel data components and the scene loader append records while a frame runs, and
// the server sends every non-empty buffer once per frame and then resets them. On a
// client one local buffer collects the remote procedure calls addressed to the server.
//
// A buffer is empty or starts with a 12-byte header: u32 message kind 0x5c5c5c01,
// u32 0xFFFFFFFF (the sender puts its per-peer message number there), u32 sync
// generation. Records follow: u16 record kind, then its payload (little-endian).
//
//   kind 0  script component exists: Guid component, AssetLink script, object path,
//           long text variables (a VarTable's binary form)
//   kind 1  script component gone: Guid component
//   kind 2  voxel data component exists: Guid component, i64 entity id, object path
//   kind 3  voxel data component's object has another entity: Guid component, i64 entity
//           id (-1: none)
//   kind 4  voxel data component gone: Guid component
//   kind 5  remote procedure call: Guid target component, short text function, u8 1
//           when arguments follow, long text arguments (only then)
//   kind 6  scene cleared for a reload: u64 0
//   kind 7  object state: long text object record (server states only)
//   kind 8  object destroyed: Guid object (server states only)
//
// An object path is u32 n, then n pairs {Guid id, short text name} from the object up
// through its parents. Client ids of 0 or less address every client buffer; a positive
// id addresses that client's buffer only, and nothing happens when it has none.
//
// Used on the owner's frame thread only; nothing here locks.

#include "Core/Guid.h"
#include "Core/XFile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace yq {

class AssetLink;

struct ObjectPathEntry {
    Guid id;
    std::string name;
};
// From the object itself up to the top of its hierarchy.
using ObjectPath = std::vector<ObjectPathEntry>;

enum class SyncRecordKind : uint16_t {
    ScriptComponent = 0,
    ScriptComponentRemoved = 1,
    VoxelDataComponent = 2,
    VoxelDataComponentUpdate = 3,
    VoxelDataComponentRemoved = 4,
    Rpc = 5,
    SceneCleared = 6,
    Object = 7,
    ObjectRemoved = 8,
};

class ScriptSyncChannel {
public:
    static constexpr uint32_t kMessageKind = 0x5c5c5c01u;
    static constexpr size_t kHeaderSize = 12;

    struct ClientEntry {
        XFile buffer;
        uint32_t value = 0;
    };
    using ClientMap = std::unordered_map<uint64_t, ClientEntry>;

    // `clientIds`: the owner's list of connected clients (not owned; may be null).
    ScriptSyncChannel(bool serverSide, const std::vector<uint64_t>* clientIds)
        : serverSide_(serverSide), clientIds_(clientIds) {}

    // Stores the generation, empties the local buffer and the counter, and makes a
    // fresh empty entry for every id of the client list (older entries are dropped).
    void SyncReset(uint32_t generation);
    // An entry with an empty buffer for the id unless one exists.
    void AddSyncClient(uint64_t clientId);
    // Writes the header into an empty buffer.
    void BeginSyncBuffer(XFile& buffer) const;

    void SyncScriptComponent(int64_t clientId, const Guid& componentId, const AssetLink& script,
                             const ObjectPath& path, std::string_view variables);
    void SyncScriptComponentRemoved(const Guid& componentId);
    void SyncVoxelDataComponent(int64_t clientId, const Guid& componentId, int32_t entityId, const ObjectPath& path);
    // Every client: the entity the component's object carries changed after the
    // component was announced.
    void SyncVoxelDataComponentUpdate(const Guid& componentId, int32_t entityId);
    void SyncVoxelDataComponentRemoved(const Guid& componentId);
    // Server side: the client buffers by id, returning the bytes appended to them. Client
    // side: the local buffer whatever the id, returning the bytes appended there (the
    // header included when it was written now).
    size_t SyncRpc(int64_t clientId, const Guid& componentId, std::string_view function, bool hasArguments,
                   std::string_view arguments);
    void SyncSceneCleared();
    // Server side only: every client for id 0, else the entry of that id.
    void SyncObject(int64_t clientId, std::string_view objectRecord);
    void SyncObjectRemoved(const Guid& objectId);

    static void WriteObjectPath(XFile& out, const ObjectPath& path);

    XFile& LocalBuffer() { return local_; }
    const XFile& LocalBuffer() const { return local_; }
    ClientMap& ClientBuffers() { return clients_; }
    const ClientMap& ClientBuffers() const { return clients_; }
    // The buffer of a client, or null.
    const XFile* ClientBuffer(uint64_t clientId) const;
    uint64_t Counter() const { return counter_; }
    uint32_t Generation() const { return generation_; }
    bool IsServerSide() const { return serverSide_; }

private:
    // Calls write(buffer) on the targeted client buffers after their header; returns
    // the bytes appended in total.
    template <class Write>
    size_t ToClients(int64_t clientId, Write&& write);
    template <class Write>
    size_t ToAllClients(Write&& write) {
        return ToClients(0, std::forward<Write>(write));
    }
    template <class Write>
    size_t Append(XFile& buffer, Write&& write) const;

    bool serverSide_;
    const std::vector<uint64_t>* clientIds_;
    XFile local_;
    uint64_t counter_ = 0;
    ClientMap clients_;
    uint32_t generation_ = 0;
};

} // namespace yq
