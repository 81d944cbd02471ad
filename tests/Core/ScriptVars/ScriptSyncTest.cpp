// The script sync channel's buffers: header, record layouts, targets and resets.

#include "VarsTestUtil.h"

#include "Core/Script/ScriptSync.h"

#include <gtest/gtest.h>

using namespace varstest;

namespace {

// Checks byte for byte what the sync channel writes into its buffers. A test builds a channel over
// the fixture's client list, calls SyncReset to set the generation, issues sync calls and compares
// a buffer with hand-built bytes. In a server channel the records land in one buffer per client,
// and in a client channel an RPC lands in the local buffer. The first record after a reset puts a
// 12-byte header in front, so expected strings begin with Header and later records simply follow.
const Guid kComp(0x0102030405060708ull, 0x1112131415161718ull);
// The second constructor argument comes first, and both halves run from the low byte up, so
// 0x1112131415161718 gives 18 17 ... 11 ahead of 08 07 ... 01.
const std::string kCompBytes =
    Bytes({0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01});

std::string Header(uint32_t generation) {
    std::string h = Bytes({0x01, 0x5C, 0x5C, 0x5C, 0xFF, 0xFF, 0xFF, 0xFF});
    // The generation goes out low byte first whatever the host's byte order is: 7 becomes 07 00 00
    // 00, which completes the 12 bytes.
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((generation >> (8 * i)) & 0xFF));
    return h;
}

class Sync : public ::testing::Test {
protected:
    void SetUp() override { EnsureTypes(); }
    // The channel is given a pointer to this list, so a test can change the list and have the next
    // SyncReset see the change.
    std::vector<uint64_t> clients{3, 9};
};

TEST_F(Sync, RemovedRecordReachesEveryClientAfterOneHeader) {
    ScriptSyncChannel s(true, &clients);
    s.SyncReset(7);
    s.SyncScriptComponentRemoved(kComp);
    for (uint64_t id : clients) {
        ASSERT_NE(s.ClientBuffer(id), nullptr);
        EXPECT_EQ(s.ClientBuffer(id)->Data(), Header(7) + Bytes({0x01, 0x00}) + kCompBytes);
    }
    s.SyncVoxelDataComponentRemoved(kComp); // a second record: no second header
    EXPECT_EQ(s.ClientBuffer(3)->Data(),
              Header(7) + Bytes({0x01, 0x00}) + kCompBytes + Bytes({0x04, 0x00}) + kCompBytes);
}

TEST_F(Sync, ScriptComponentRecordWithLongName) {
    ScriptSyncChannel s(true, &clients);
    s.SyncReset(1);
    AssetLink link;
    link.id = Guid(0, 5);
    link.assetType = 152;
    const std::string longName(300, 'n');
    ObjectPath path = {{Guid(0, 1), "child"}, {Guid(0, 2), longName}};
    s.SyncScriptComponent(9, kComp, link, path, "VARS");
    // The record was addressed to client 9 alone, so client 3 has no bytes, not even a header.
    EXPECT_EQ(s.ClientBuffer(3)->Size(), 0u);
    std::string expected = Header(1) + Bytes({0x00, 0x00}) + kCompBytes;
    // The id 5 is written low byte first, and the closing 98 00 is the asset type 152.
    expected += Bytes({0x88, 0x00, 0x02, 0x00, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x98, 0x00});
    expected += Bytes({0x02, 0, 0, 0});
    expected += Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) + Bytes({0x05}) + "child";
    expected += Bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // A short name has a one-byte length, as 05 before "child". A length of 300 does not fit, so
    // FF comes first and the length follows in four bytes: 300 is 0x12C, written 2C 01 00 00.
    expected += Bytes({0xFF, 0x2C, 0x01, 0x00, 0x00}) + longName;
    expected += Bytes({0x04, 0, 0, 0}) + "VARS";
    EXPECT_EQ(s.ClientBuffer(9)->Data(), expected);
}

TEST_F(Sync, VoxelDataRecordsWidenEntityIds) {
    ScriptSyncChannel s(true, &clients);
    s.SyncReset(0);
    s.SyncVoxelDataComponent(0, kComp, -2, {});
    // The entity -2 is sign-extended to eight bytes, FE followed by seven FF. The last four zero
    // bytes are the length of the empty data.
    const std::string announced =
        Header(0) + Bytes({0x02, 0x00}) + kCompBytes + Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    EXPECT_EQ(s.ClientBuffer(9)->Data(), announced);
    // The update reaches every client: the id and the entity, nothing after it.
    s.SyncVoxelDataComponentUpdate(kComp, 0x01020304);
    s.SyncVoxelDataComponentUpdate(kComp, -1);
    const std::string updates = Bytes({0x03, 0x00}) + kCompBytes + Bytes({0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0}) +
                                Bytes({0x03, 0x00}) + kCompBytes +
                                Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(s.ClientBuffer(9)->Data(), announced + updates);
    EXPECT_EQ(s.ClientBuffer(3)->Data(), announced + updates);
}

TEST_F(Sync, RpcOnServerAndClient) {
    ScriptSyncChannel server(true, &clients);
    server.SyncReset(2);
    const size_t n = server.SyncRpc(3, kComp, "Fire", false, "ignored");
    const std::string rec = Bytes({0x05, 0x00}) + kCompBytes + Bytes({0x04}) + "Fire" + Bytes({0x00});
    EXPECT_EQ(server.ClientBuffer(3)->Data(), Header(2) + rec);
    // The return value is the number of bytes added, and the first record also pays for the 12
    // bytes of header. The argument text "ignored" is left out because the flag before it is
    // false.
    EXPECT_EQ(n, 12 + rec.size());
    EXPECT_EQ(server.ClientBuffer(9)->Size(), 0u);
    EXPECT_EQ(server.SyncRpc(42, kComp, "Fire", false, ""), 0u); // no entry for 42
    // Target 0 means every client. One record takes 2 + 16 + 2 + 1 + 4 + 2 = 27 bytes, so two take
    // 54. Only client 9 still needs a header, which makes 66.
    EXPECT_EQ(server.SyncRpc(0, kComp, "F", true, "ab"), 2 * (2 + 16 + 2 + 1 + 4 + 2) + 12);

    ScriptSyncChannel client(false, nullptr);
    client.SyncReset(5);
    const size_t c = client.SyncRpc(77, kComp, "Go", true, "xyz");
    const std::string crec = Bytes({0x05, 0x00}) + kCompBytes + Bytes({0x02}) + "Go" + Bytes({0x01, 3, 0, 0, 0}) + "xyz";
    EXPECT_EQ(client.LocalBuffer().Data(), Header(5) + crec);
    EXPECT_EQ(c, 12 + crec.size());
    // The local buffer already has its header, so the second call counts the record alone. The
    // target id, 77 or 0, makes no difference on a client.
    EXPECT_EQ(client.SyncRpc(0, kComp, "Go", true, "xyz"), crec.size());
}

TEST_F(Sync, ObjectRecordsOnlyOnServerStates) {
    ScriptSyncChannel client(false, &clients);
    client.SyncReset(1);
    client.SyncObject(0, "rec");
    client.SyncObjectRemoved(kComp);
    for (uint64_t id : clients) EXPECT_EQ(client.ClientBuffer(id)->Size(), 0u);

    ScriptSyncChannel server(true, &clients);
    server.SyncReset(1);
    server.SyncObject(9, "rec");
    EXPECT_EQ(server.ClientBuffer(3)->Size(), 0u);
    EXPECT_EQ(server.ClientBuffer(9)->Data(), Header(1) + Bytes({0x07, 0x00, 3, 0, 0, 0}) + "rec");
    server.SyncObject(-1, "x"); // no entry has that id
    server.SyncObjectRemoved(kComp);
    server.SyncSceneCleared();
    // Client 3 got neither the record for client 9 nor the one for -1, so its header is followed
    // directly by the removal and the scene record.
    EXPECT_EQ(server.ClientBuffer(3)->Data(),
              Header(1) + Bytes({0x08, 0x00}) + kCompBytes + Bytes({0x06, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Sync, ResetAndAddClient) {
    ScriptSyncChannel s(true, &clients);
    s.SyncReset(1);
    s.SyncSceneCleared();
    s.AddSyncClient(3); // existing entry keeps its buffer
    EXPECT_GT(s.ClientBuffer(3)->Size(), 0u);
    s.AddSyncClient(5);
    ASSERT_NE(s.ClientBuffer(5), nullptr);
    EXPECT_EQ(s.ClientBuffer(5)->Size(), 0u);

    // Client 5 was added by hand and is not in the list. The reset rebuilds the entries from the
    // list, so 3 and 5 disappear while 9 stays with an emptied buffer.
    clients = {9};
    s.SyncReset(8);
    EXPECT_EQ(s.ClientBuffer(3), nullptr);
    EXPECT_EQ(s.ClientBuffer(5), nullptr);
    ASSERT_NE(s.ClientBuffer(9), nullptr);
    EXPECT_EQ(s.ClientBuffer(9)->Size(), 0u);
    EXPECT_EQ(s.Generation(), 8u);
    EXPECT_EQ(s.Counter(), 0u);
    EXPECT_EQ(s.ClientBuffers().at(9).value, 0u);
}

} // namespace
