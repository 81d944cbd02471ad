#include "Core/Script/ScriptSync.h"

#include "Core/Asset/AssetLink.h"

namespace yq {

void ScriptSyncChannel::SyncReset(uint32_t generation) {
    generation_ = generation;
    local_.Clear();
    counter_ = 0;
    clients_.clear();
    if (clientIds_)
        for (uint64_t id : *clientIds_) clients_[id];
}

void ScriptSyncChannel::AddSyncClient(uint64_t clientId) { clients_.try_emplace(clientId); }

void ScriptSyncChannel::BeginSyncBuffer(XFile& buffer) const {
    if (buffer.Size() != 0) return;
    buffer.Save<uint32_t>(kMessageKind);
    buffer.Save<uint32_t>(0xFFFFFFFFu);
    buffer.Save<uint32_t>(generation_);
}

const XFile* ScriptSyncChannel::ClientBuffer(uint64_t clientId) const {
    auto it = clients_.find(clientId);
    return it != clients_.end() ? &it->second.buffer : nullptr;
}

template <class Write>
size_t ScriptSyncChannel::Append(XFile& buffer, Write&& write) const {
    const size_t before = buffer.Size();
    BeginSyncBuffer(buffer);
    write(buffer);
    return buffer.Size() - before;
}

template <class Write>
size_t ScriptSyncChannel::ToClients(int64_t clientId, Write&& write) {
    size_t total = 0;
    if (clientId <= 0) {
        for (auto& [id, entry] : clients_) total += Append(entry.buffer, write);
    } else if (auto it = clients_.find(static_cast<uint64_t>(clientId)); it != clients_.end()) {
        total += Append(it->second.buffer, write);
    }
    return total;
}

void ScriptSyncChannel::WriteObjectPath(XFile& out, const ObjectPath& path) {
    out.Save<uint32_t>(static_cast<uint32_t>(path.size()));
    for (const ObjectPathEntry& e : path) {
        XFileWrite(out, e.id);
        out.SaveString(e.name);
    }
}

namespace {
void Kind(XFile& out, SyncRecordKind kind) { out.Save<uint16_t>(static_cast<uint16_t>(kind)); }
} // namespace

void ScriptSyncChannel::SyncScriptComponent(int64_t clientId, const Guid& componentId, const AssetLink& script,
                                            const ObjectPath& path, std::string_view variables) {
    ToClients(clientId, [&](XFile& out) {
        Kind(out, SyncRecordKind::ScriptComponent);
        XFileWrite(out, componentId);
        script.XFileWrite(out);
        WriteObjectPath(out, path);
        out.WriteString(variables);
    });
}

void ScriptSyncChannel::SyncScriptComponentRemoved(const Guid& componentId) {
    ToAllClients([&](XFile& out) {
        Kind(out, SyncRecordKind::ScriptComponentRemoved);
        XFileWrite(out, componentId);
    });
}

void ScriptSyncChannel::SyncVoxelDataComponent(int64_t clientId, const Guid& componentId, int32_t entityId,
                                               const ObjectPath& path) {
    ToClients(clientId, [&](XFile& out) {
        Kind(out, SyncRecordKind::VoxelDataComponent);
        XFileWrite(out, componentId);
        out.Save<int64_t>(static_cast<int64_t>(entityId));
        WriteObjectPath(out, path);
    });
}

void ScriptSyncChannel::SyncVoxelDataComponentUpdate(const Guid& componentId, int32_t entityId) {
    ToAllClients([&](XFile& out) {
        Kind(out, SyncRecordKind::VoxelDataComponentUpdate);
        XFileWrite(out, componentId);
        out.Save<int64_t>(static_cast<int64_t>(entityId));
    });
}

void ScriptSyncChannel::SyncVoxelDataComponentRemoved(const Guid& componentId) {
    ToAllClients([&](XFile& out) {
        Kind(out, SyncRecordKind::VoxelDataComponentRemoved);
        XFileWrite(out, componentId);
    });
}

size_t ScriptSyncChannel::SyncRpc(int64_t clientId, const Guid& componentId, std::string_view function,
                                  bool hasArguments, std::string_view arguments) {
    auto write = [&](XFile& out) {
        Kind(out, SyncRecordKind::Rpc);
        XFileWrite(out, componentId);
        out.SaveString(function);
        out.Save<uint8_t>(hasArguments ? 1 : 0);
        if (hasArguments) out.WriteString(arguments);
    };
    if (serverSide_) return ToClients(clientId, write);
    return Append(local_, write);
}

void ScriptSyncChannel::SyncSceneCleared() {
    ToAllClients([](XFile& out) {
        Kind(out, SyncRecordKind::SceneCleared);
        out.Save<uint64_t>(0);
    });
}

void ScriptSyncChannel::SyncObject(int64_t clientId, std::string_view objectRecord) {
    if (!serverSide_) return;
    auto write = [&](XFile& out) {
        Kind(out, SyncRecordKind::Object);
        out.WriteString(objectRecord);
    };
    if (clientId == 0) {
        ToAllClients(write);
    } else if (auto it = clients_.find(static_cast<uint64_t>(clientId)); it != clients_.end()) {
        Append(it->second.buffer, write);
    }
}

void ScriptSyncChannel::SyncObjectRemoved(const Guid& objectId) {
    if (!serverSide_) return;
    ToAllClients([&](XFile& out) {
        Kind(out, SyncRecordKind::ObjectRemoved);
        XFileWrite(out, objectId);
    });
}

} // namespace yq
