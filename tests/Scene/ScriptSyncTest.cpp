// Synced scripts on a server scene: a subtree started in the scene announces each synced
// script to every client (with its object path), removal withdraws it, and nothing is
// sent from a client scene or for a script without the flag.

#include "SceneTestSupport.h"

#include "Core/Script/LuaState.h"
#include "Core/Script/ScriptSync.h"
#include "Core/XFile.h"
#include "Scene/Script.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace yq;
using namespace yq::scene;

// The record kinds a client buffer holds after its header, and the ids they name.
struct Records {
    std::vector<std::uint16_t> kinds;
    std::vector<Guid> ids;
    std::vector<std::uint32_t> pathLengths;
};

Records Read(const XFile* buffer) {
    Records r;
    if (buffer == nullptr || buffer->Size() == 0)
        return r;
    XFile in(buffer->Data());
    in.SetReadPos(ScriptSyncChannel::kHeaderSize);
    while (in.Remaining() > 0) {
        const auto kind = in.Load<std::uint16_t>();
        if (kind == 7) { // the object's own record, sent before its scripts
            std::string record;
            in.ReadString(record);
            r.kinds.push_back(kind);
            r.ids.push_back(Guid{});
            continue;
        }
        Guid id;
        XFileRead(in, id);
        r.kinds.push_back(kind);
        r.ids.push_back(id);
        if (kind != 0)
            continue;
        AssetLink link;
        link.XFileRead(in);
        const auto n = in.Load<std::uint32_t>();
        r.pathLengths.push_back(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            Guid pathId;
            XFileRead(in, pathId);
            in.LoadString();
        }
        std::string variables;
        in.ReadString(variables);
    }
    return r;
}

TEST(ScriptSync, StartedSubtreesAnnounceTheirSyncedScripts) {
    const std::vector<std::uint64_t> clients = {5, 9};
    LuaState lua(true, &clients);
    lua.Sync().SyncReset(1);
    ServerScene server(&lua, nullptr, nullptr, nullptr, nullptr);
    Object::Ptr a = server.CreateObject(nullptr, "A");
    Object::Ptr b = server.CreateObject(a.get(), "B");
    auto synced = server.AddScript(b.get());
    synced->SetSync(true);
    server.AddScript(b.get())->SetSync(false);

    // Starting the subtree in the scene announces its synced script to both clients.
    a->StartInScene();
    const auto& copied = b->GetComponents();
    for (const std::uint64_t client : clients) {
        SCOPED_TRACE(client);
        const Records r = Read(lua.Sync().ClientBuffer(client));
        ASSERT_EQ(r.kinds, (std::vector<std::uint16_t>{7, 0}));
        EXPECT_EQ(r.ids[1], copied[0]->GetId());
        EXPECT_EQ(r.pathLengths[0], 2u); // A > B
    }

    // Removing it withdraws it; the unsynced one leaves quietly.
    EXPECT_TRUE(server.RemoveScript(std::static_pointer_cast<Script>(copied[0])));
    EXPECT_TRUE(server.RemoveScript(std::static_pointer_cast<Script>(b->GetComponents()[0])));
    const Records after = Read(lua.Sync().ClientBuffer(5));
    ASSERT_EQ(after.kinds, (std::vector<std::uint16_t>{7, 0, 1}));
    EXPECT_EQ(after.ids[2], after.ids[1]);
    server.ForceDestroyAllObjects();
}

TEST(ScriptSync, ClientScenesSendNothing) {
    const std::vector<std::uint64_t> clients = {5};
    LuaState lua(true, &clients);
    lua.Sync().SyncReset(1);
    Scene client{"C", &lua, nullptr, nullptr, nullptr, false, nullptr};
    Object::Ptr a = client.CreateObject(nullptr, "A");
    client.AddScript(a.get())->SetSync(true);
    a->StartInScene();
    EXPECT_TRUE(Read(lua.Sync().ClientBuffer(5)).kinds.empty());
    client.ForceDestroyAllObjects();
}

} // namespace
