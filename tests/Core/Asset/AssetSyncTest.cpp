// Asset synchronisation between two in-process peers: message layouts, numbering and
// acknowledgment, budget and window, storage with ids, view-only drops, thumbnail
// requests, and the limits that keep a hostile peer from stalling or flooding a side.

#include "AssetTestUtil.h"

#include "Core/Asset/AssetSync.h"
#include "Core/Asset/AssetTransfer.h"
#include "Core/File/FileSystem.h"
#include "Core/StringUtils.h"
#include "Core/XFile.h"

#include <random>

namespace assettest {
namespace {

using yq::test::LogCapture;

// Hand-made messages for the receiving side.
struct Msg {
    XFile f;
    // The header is 18 bytes: a 2-byte version, then an 8-byte sequence and an 8-byte
    // acknowledgment, in that order. A sequence of 0 marks a message without a number and an
    // acknowledgment of 0 confirms nothing, so Msg(0, 0) can be delivered at any point without
    // upsetting the numbering.
    Msg(uint64_t seq, uint64_t ack, uint16_t version = 4) {
        f.Save(version);
        f.Save(seq);
        f.Save(ack);
    }
    // Record kind 1 opens a transfer. The size is what the following chunks must add up to on the
    // wire, so for a compressed asset callers pass the packed size, not the size of the file that
    // comes out.
    Msg& Header(const ZmaFile& z, const std::string& path, const std::string& source, uint64_t size,
                bool compressed = false) {
        f.Save(uint8_t{1});
        z.XFileWrite(f);
        f.SaveString(path);
        f.SaveString(source);
        f.Save(uint32_t{1});
        f.Save(size);
        f.Save(static_cast<uint8_t>(compressed ? 1 : 0));
        return *this;
    }
    // Record kind 2 carries payload bytes. Only the id ties them to a transfer, so the id has to
    // match the one in the header's sidecar.
    Msg& Chunk(const Guid& id, const std::string& bytes) {
        f.Save(uint8_t{2});
        XFileWrite(f, id);
        f.SaveString(bytes);
        return *this;
    }
    // Record kind 3 closes the transfer; the receiver judges completeness, unpacks and stores only
    // with this record in hand.
    Msg& End(const Guid& id) {
        f.Save(uint8_t{3});
        XFileWrite(f, id);
        return *this;
    }
    // Both id-list records share this layout of a 32-bit count followed by the ids. Kind 4 asks
    // for thumbnails and kind 5 confirms assets the sender of the message already has.
    Msg& Ids(uint8_t kind, const std::vector<Guid>& ids) {
        f.Save(kind);
        f.Save(static_cast<uint32_t>(ids.size()));
        for (const Guid& id : ids)
            XFileWrite(f, id);
        return *this;
    }
    // A whole asset in one message.
    Msg& Asset(const Guid& id, const std::string& path, const std::string& bytes,
               const std::string& source = "Tessary-Client") {
        // The sidecar takes its name from the last path component, and the announced size is the
        // exact byte count, so the transfer passes the completeness check. Empty content sends no
        // chunk at all: a header announcing 0 is followed directly by the end record.
        Header(ZmaFile::Make(StringUtils::GetFileName(path), id, 0), path, source, bytes.size());
        if (!bytes.empty())
            Chunk(id, bytes);
        return End(id);
    }
};

// Permission 2 is a peer with full rights and 1 is a view-only peer, whose assets must pass the
// drop rules. The bytes go through an XFile exactly as a received message would, so malformed
// input can be delivered the same way.
void Deliver(AssetSync& to, const std::string& bytes, int permission = 2) {
    XFile in(bytes);
    to.ReceiveSyncMessage(in, permission);
}

// Holds a server and a client in one process, each with its own folder and its own AssetSync.
// Nothing travels by itself: a test moves messages by hand with BuildMessage and Deliver, or lets
// Pump do it.
class AssetSyncTest : public AssetFixture {
protected:
    void SetUp() override {
        AssetFixture::SetUp();
        std::filesystem::create_directories(std::filesystem::u8path(Full("server")));
        std::filesystem::create_directories(std::filesystem::u8path(Full("client")));
        // Both sources sit in the same registry, yet each side stores into its own folder. An
        // asset that arrives at the client labelled "Tessary-Server" ends up under client/, and
        // the reverse holds for the server.
        server_ = Assets::AddSource(Full("server"), "Tessary-Server", false, true, true, false);
        client_ = Assets::AddSource(Full("client"), "Tessary-Client", false, true, false, true);
        // Time stands still at now_ until a test moves it, so retry delays can be checked without
        // sleeping.
        serverSync_.SetClock([this] { return now_; });
        clientSync_.SetClock([this] { return now_; });
    }

    // A file written into a source through the registry, as every file becomes an asset.
    Assets::AssetPtr Put(AssetSource* source, const std::string& rel, const std::string& bytes) {
        Assets::AssetPtr a;
        // The root and the relative path are joined as they are, so the root has to end in a
        // separator and rel must not start with one.
        const std::string full = source->GetRoot() + rel;
        FileSystem::CreateDir(FilePath::FromUtf8(StringUtils::GetDirectory(full)));
        // The registry hands back the asset through the last argument; a stays null if the write
        // fails, which is why some callers assert on the result before using its id.
        EXPECT_TRUE(Assets::WriteBinaryFile(full, bytes, &a));
        return a;
    }

    // Runs both directions until neither has anything to say; returns the rounds taken.
    int Pump(double delay = 0.0, int maxRounds = 10000) {
        // The server speaks first and its message is delivered before the client builds its own,
        // so the client's answer in the same round already carries the acknowledgment. That lets
        // the server send its next numbered message in the following round.
        int rounds = 0;
        for (; rounds < maxRounds; ++rounds) {
            const std::string s = serverSync_.BuildMessage(0, delay);
            if (!s.empty())
                Deliver(clientSync_, s, 2);
            const std::string c = clientSync_.BuildMessage(0, delay);
            if (!c.empty())
                Deliver(serverSync_, c, clientPermission_);
            // One silent side is not enough to stop, because the other may still deliver something
            // that needs an answer. Both have to be silent within the same round.
            if (s.empty() && c.empty())
                break;
        }
        // The silent round is not counted: three rounds with traffic followed by a quiet one
        // return 3. A result equal to maxRounds means the two never fell silent.
        return rounds;
    }

    AssetSource* server_ = nullptr;
    AssetSource* client_ = nullptr;
    // The constructor argument tells the sides apart: false is the server, true the client. They
    // differ in where they store and in what they do with an id that has moved.
    AssetSync serverSync_{false};
    AssetSync clientSync_{true};
    // Applies only to what the client sends through Pump; messages from the server are always
    // delivered with permission 2.
    int clientPermission_ = 2;
    double now_ = 100.0;
};

TEST_F(AssetSyncTest, AssetsTravelBothWaysKeepingIdsAndSidecars) {
    std::string big(300000, '\0');
    // The fixed seed yields the same bytes on every run. Random content covers all byte values,
    // zeros included, so any text handling or truncation along the way would show in the
    // comparison.
    std::mt19937 rng(7);
    for (char& c : big)
        c = static_cast<char>(rng());
    auto rock = Put(server_, "Textures/Rock.png", big);
    // An empty file has no payload to carry, yet the receiver must still create the file, keep its
    // id and report it as stored.
    auto empty = Put(server_, "Scripts/empty.lua", "");
    ASSERT_TRUE(rock && empty);
    std::vector<Assets::AssetPtr> stored;
    clientSync_.SetStoredCallback([&](const Assets::AssetPtr& a) { stored.push_back(a); });

    serverSync_.QueueAsset(rock, false);
    serverSync_.QueueAsset(empty, false);
    // Queueing alone makes the sync busy, before any message has been built.
    EXPECT_TRUE(serverSync_.IsBusy());
    Pump();
    EXPECT_FALSE(serverSync_.IsBusy());

    auto got = client_->FindAssetByPath("Textures/Rock.png");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->id, rock->id);
    EXPECT_EQ(ReadAll(Full("client/Textures/Rock.png")), big);
    ZmaFile z;
    ASSERT_TRUE(z.ReadFromFile(Full("client/Textures/Rock.png.zma")));
    EXPECT_EQ(z.id, rock->id);
    auto gotEmpty = client_->FindAssetByPath("Scripts/empty.lua");
    ASSERT_TRUE(gotEmpty);
    EXPECT_EQ(gotEmpty->id, empty->id);
    // One call for each asset, the empty one included, however many messages the large one needed.
    EXPECT_EQ(stored.size(), 2u);

    // The client confirmed both ids; the status lists them as registered.
    EXPECT_TRUE(serverSync_.PeerConfirmed(rock->id));
    std::vector<AssetSyncStatusEntry> status;
    serverSync_.GetStatus(status);
    ASSERT_EQ(status.size(), 2u);
    for (const auto& e : status)
        EXPECT_EQ(e.state, AssetSyncStatusEntry::Registered);

    // Queued again with the same revision: the peer has it, nothing goes out.
    serverSync_.QueueAsset(rock, false);
    EXPECT_FALSE(serverSync_.IsBusy());

    // The other way: a client file reaches the server's tessary with its id.
    auto note = Put(client_, "Notes/a.txt", "hello");
    clientSync_.QueueAsset(note, true);
    Pump();
    auto onServer = server_->FindAssetByPath("Notes/a.txt");
    ASSERT_TRUE(onServer);
    EXPECT_EQ(onServer->id, note->id);
    EXPECT_EQ(ReadAll(Full("server/Notes/a.txt")), "hello");
}

TEST_F(AssetSyncTest, CompressedPayloadsTravelAndBadFramesAreDropped) {
    serverSync_.SetCompressPayloads(true);
    auto text = Put(server_, "Docs/long.txt", std::string(100000, 'a'));
    serverSync_.QueueAsset(text, false);
    // The first message is built by hand so its size can be measured. It must then be delivered:
    // its number stays outstanding until the client acknowledges it, and Pump could never get a
    // second numbered message out of the server.
    const std::string first = serverSync_.BuildMessage(0, 0.0);
    EXPECT_LT(first.size(), 20000u); // compressed on the wire
    Deliver(clientSync_, first);
    Pump();
    EXPECT_EQ(ReadAll(Full("client/Docs/long.txt")), std::string(100000, 'a'));

    LogCapture log;
    const Guid id(5, 5);
    Msg m(1, 0);
    // The announced 4 bytes match the length of "junk", so the size check passes and the failure
    // can only come from unpacking.
    m.Header(ZmaFile::Make("bad.txt", id, 0), "Docs/bad.txt", "Tessary-Server", 4, true).Chunk(id, "junk").End(id);
    // A new receiver expects sequence 1, while clientSync_ has already used that number above. It
    // stores through the same registry, so a wrongly accepted file would still appear under
    // client/.
    AssetSync fresh(true);
    Deliver(fresh, m.f.Data());
    EXPECT_TRUE(log.Contains("AssetSync: failed to decompress asset 'Docs/bad.txt'"));
    EXPECT_FALSE(Exists("client/Docs/bad.txt"));
}

TEST_F(AssetSyncTest, MessageLayoutsAndNumbering) {
    // Nothing to say: no message at all.
    EXPECT_TRUE(serverSync_.BuildMessage(0, 0.0).empty());

    // A path of 254 bytes takes a one-byte length, 255 bytes the long form.
    const std::string p254 = std::string(120, 'a') + "/" + std::string(129, 'a') + ".txt";
    // The lengths add up as 120 + 1 + 129 + 4 = 254 and 120 + 1 + 130 + 4 = 255. The slash splits
    // each path so that neither component comes near the 255-byte name limit common to file
    // systems.
    const std::string p255 = std::string(120, 'b') + "/" + std::string(130, 'b') + ".txt";
    auto a = Put(server_, p254, "x");
    auto b = Put(server_, p255, "y");
    ASSERT_TRUE(a && b);
    serverSync_.QueueAsset(a, false);
    const std::string m1 = serverSync_.BuildMessage(0, 0.0);
    XFile r(m1);
    EXPECT_EQ(r.Load<uint16_t>(), 4);
    EXPECT_EQ(r.Load<uint64_t>(), 1u); // first sequenced message
    EXPECT_EQ(r.Load<uint64_t>(), 0u);
    EXPECT_EQ(r.Load<uint8_t>(), 1);
    ZmaFile z;
    z.XFileRead(r);
    EXPECT_EQ(z.id, a->id);
    // The one-byte length is read by hand here, so the path bytes behind it have to be skipped by
    // hand as well before LoadString can read the source name.
    EXPECT_EQ(r.Load<uint8_t>(), 254);
    r.SetReadPos(r.GetReadPos() + 254);
    EXPECT_EQ(r.LoadString(), "Tessary-Server");

    // Until acknowledgment 1 arrives, no second sequenced message.
    serverSync_.QueueAsset(b, false);
    EXPECT_TRUE(serverSync_.BuildMessage(0, 0.0).empty());
    Deliver(clientSync_, m1);
    // The answer carries the acknowledgment (and the client's stored confirmation).
    const std::string ack = clientSync_.BuildMessage(0, 0.0);
    XFile ar(ack);
    EXPECT_EQ(ar.Load<uint16_t>(), 4);
    // Acknowledgments and id confirmations travel without a number. If they took one, each answer
    // would itself need an answer and the exchange would never fall silent.
    EXPECT_EQ(ar.Load<uint64_t>(), 0u);
    EXPECT_EQ(ar.Load<uint64_t>(), 1u);
    Deliver(serverSync_, ack);
    const std::string m2 = serverSync_.BuildMessage(0, 0.0);
    XFile r2(m2);
    r2.Load<uint16_t>();
    EXPECT_EQ(r2.Load<uint64_t>(), 2u);
    r2.Load<uint64_t>();
    r2.Load<uint8_t>();
    z.XFileRead(r2);
    // In the long form the byte 255 is a marker, not a length, and the real length follows as 32
    // bits. A path of exactly 255 bytes therefore has to use it, since a single byte 255 would be
    // ambiguous.
    EXPECT_EQ(r2.Load<uint8_t>(), 255);
    EXPECT_EQ(r2.LoadU32(), 255u);

    // Numbering errors change nothing; a message without a number is taken any time.
    LogCapture log;
    AssetSync peer(true);
    Deliver(peer, Msg(1, 0).f.Data());
    const std::string onlyAck = peer.BuildMessage(0, 0.0);
    // The bytes are version 4 in two bytes, sequence 0 in eight and acknowledgment 1 in eight, all
    // little-endian. The explicit count of 18 is needed because the literal contains zero bytes
    // and would otherwise end after the first character.
    EXPECT_EQ(onlyAck, std::string("\x04\0\0\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0", 18));
    EXPECT_TRUE(peer.BuildMessage(0, 0.0).empty()); // acknowledged once
    // With 1 received, only 2 may follow; 3 would leave a gap. The refused message must not move
    // the counter, or the real number 2 would be refused later.
    Deliver(peer, Msg(3, 0).f.Data());
    EXPECT_TRUE(log.Contains("AssetSync: invalid sequence/ack 3/0"));
    EXPECT_EQ(peer.GetLastSequenceReceived(), 1u);
    Deliver(peer, Msg(0, 5).f.Data()); // acknowledges a number never sent
    EXPECT_TRUE(log.Contains("AssetSync: invalid sequence/ack 0/5"));
    Deliver(peer, Msg(0, 0, 3).f.Data());
    EXPECT_TRUE(log.Contains("AssetSync: unsupported sync message version 3"));
    // Neither the refused messages nor this unnumbered one may use up a number, which the
    // acceptance of sequence 2 right after it proves.
    Deliver(peer, Msg(0, 0).f.Data());
    Deliver(peer, Msg(2, 0).f.Data());
    EXPECT_EQ(peer.GetLastSequenceReceived(), 2u);
}

TEST_F(AssetSyncTest, RecordErrorsStopTheParseButTheSyncGoesOn) {
    // The sequence decides more than the numbering: with 0 a bulk record is itself the error, with
    // 1 the message is valid up to the broken record and has to be acknowledged.
    struct Case {
        const char* name;
        std::function<void(Msg&)> body;
        uint64_t seq;
        const char* log;
    };
    const Guid id(9, 9);
    // The first case puts a valid confirmation before the bad record, to show that it stays
    // applied. The short chunk holds 4 bytes where a whole id is expected, and the last case
    // announces 4294967295 ids with none behind the count, so the read must fail instead of
    // trusting the number.
    const std::vector<Case> cases = {
        {"bulk without sequence", [&](Msg& m) { m.Ids(5, {Guid(1, 1)}).Chunk(id, "x"); }, 0,
         "AssetSync: bulk record without a sequence"},
        {"unknown kind", [](Msg& m) { m.f.Save(uint8_t{6}); }, 1, "AssetSync: unrecognized sync record"},
        {"short chunk", [&](Msg& m) { m.f.Save(uint8_t{2}); m.f.Save(uint32_t{7}); }, 1,
         "AssetSync: malformed sync message: XFile: File data load failed."},
        {"lying id count", [](Msg& m) { m.f.Save(uint8_t{4}); m.f.Save(uint32_t{0xFFFFFFFF}); }, 1,
         "AssetSync: malformed sync message: XFile: File data load failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new peer for each case keeps sequence 1 valid; a shared one would refuse the second
        // case for its number and never reach the record under test.
        AssetSync peer(true);
        LogCapture log;
        Msg m(c.seq, 0);
        c.body(m);
        Deliver(peer, m.f.Data());
        EXPECT_TRUE(log.Contains(c.log)) << log.Text();
        // The records before the error stay applied ...
        if (c.seq == 0) {
            EXPECT_TRUE(peer.PeerConfirmed(Guid(1, 1)));
        }
        // ... and the message is acknowledged, so the sender keeps sending.
        EXPECT_EQ(peer.GetLastSequenceReceived(), c.seq);
        const std::string answer = peer.BuildMessage(0, 0.0);
        if (c.seq != 0) {
            // The answer is a bare header, which shows that nothing from the broken record is
            // confirmed. Skipping 10 bytes passes over the version and the sequence and leaves the
            // acknowledgment.
            ASSERT_EQ(answer.size(), 18u);
            EXPECT_EQ(answer.substr(10), std::string("\x01\0\0\0\0\0\0\0", 8));
        }
    }

    // End to end: after a broken message in the middle, the next asset still arrives.
    auto a = Put(server_, "a.txt", "first");
    serverSync_.QueueAsset(a, false);
    Pump();
    // The broken message carries no number, so it leaves the numbering between the two real peers
    // as it was and the transfer of b.txt can go on from there.
    Msg bad(0, 0);
    bad.f.Save(uint8_t{6});
    Deliver(serverSync_, bad.f.Data());
    auto b = Put(server_, "b.txt", "second");
    serverSync_.QueueAsset(b, false);
    Pump();
    EXPECT_EQ(ReadAll(Full("client/b.txt")), "second");
}

TEST_F(AssetSyncTest, BudgetWindowAndCongestion) {
    // A negative or NaN delay is no usable measurement and gets the smallest budget. From there
    // the budget falls as the delay grows, from 2097152 bytes at 1 ms down to 65536 at half a
    // second.
    EXPECT_EQ(AssetSync::BudgetForDelay(-1), 65536u);
    EXPECT_EQ(AssetSync::BudgetForDelay(std::nan("")), 65536u);
    EXPECT_EQ(AssetSync::BudgetForDelay(0.001), 2097152u);
    EXPECT_EQ(AssetSync::BudgetForDelay(0.01), 524288u);
    EXPECT_EQ(AssetSync::BudgetForDelay(0.03), 262144u);
    EXPECT_EQ(AssetSync::BudgetForDelay(0.1), 131072u);
    EXPECT_EQ(AssetSync::BudgetForDelay(0.5), 65536u);

    auto big = Put(server_, "big.bin", std::string(3000000, 'z'));
    serverSync_.QueueAsset(big, false);
    serverSync_.RequestThumbnail(Guid(3, 3));
    // Congestion halves the window down to its floor and sends no asset data, but
    // requests still go out.
    const std::string c1 = serverSync_.BuildMessage(1, 0.0);
    // One halving leads from 65536 to 32768 and the next to 16384. The third congested call leaves
    // it at 16384, which is the floor.
    EXPECT_EQ(serverSync_.GetWindow(), 32768u);
    XFile r(c1);
    r.Load<uint16_t>();
    // The message is unnumbered because it holds only the thumbnail request, record kind 4. Had
    // asset data been included, it would need a number and block further data until acknowledged.
    EXPECT_EQ(r.Load<uint64_t>(), 0u);
    r.Load<uint64_t>();
    EXPECT_EQ(r.Load<uint8_t>(), 4);
    serverSync_.BuildMessage(2, 0.0);
    EXPECT_EQ(serverSync_.GetWindow(), 16384u);
    serverSync_.BuildMessage(2, 0.0);
    EXPECT_EQ(serverSync_.GetWindow(), 16384u);

    // Each acknowledged message may carry twice the last allowance, up to the budget.
    std::vector<size_t> sizes;
    // Seven doublings lead from 16384 to 2097152, the budget for a 1 ms delay, so eight rounds are
    // enough to open the window fully.
    for (int i = 0; i < 8; ++i) {
        const std::string m = serverSync_.BuildMessage(0, 0.0);
        sizes.push_back(m.size());
        Deliver(clientSync_, m);
        // The client's answer has to come back in every round. Without the acknowledgment the next
        // BuildMessage would return an empty string and the window would not grow.
        Deliver(serverSync_, clientSync_.BuildMessage(0, 0.0));
        // The budget limits asset data; the extra 512 bytes leave room for the message header and
        // the records' own fields.
        EXPECT_LE(m.size(), AssetSync::kMaximumBudget + 512);
    }
    EXPECT_EQ(serverSync_.GetWindow(), AssetSync::kMaximumBudget);
    // Only the first six sizes are compared. Later messages may be cut short by the end of the
    // 3000000-byte file or levelled off by the budget, so they need not keep growing.
    for (size_t i = 1; i < 6; ++i)
        EXPECT_GT(sizes[i], sizes[i - 1]);
    Pump();
    EXPECT_EQ(ReadAll(Full("client/big.bin")).size(), 3000000u);
}

TEST_F(AssetSyncTest, ViewOnlyDropsAreNarrow) {
    clientPermission_ = 1;
    struct Case {
        const char* path;
        uint64_t size;
        const char* source;
        bool accepted;
    };
    // A drop must lie directly in .dropped-assets, with either slash, and have an image extension
    // in any letter case. The refused rows cover another folder, a subfolder, a non-image, a
    // missing name, a double dot, a colon, a missing extension, no content, 40 MiB (41943040
    // bytes) and a foreign source.
    const Case cases[] = {
        {".dropped-assets/photo.JPG", 1000, "Tessary-Client", true},
        {".dropped-assets\\shot.png", 10, "Tessary-Client", true},
        {"photos/x.jpg", 1000, "Tessary-Client", false},
        {".dropped-assets/sub/x.jpg", 1000, "Tessary-Client", false},
        {".dropped-assets/x.txt", 1000, "Tessary-Client", false},
        {".dropped-assets/", 1000, "Tessary-Client", false},
        {".dropped-assets/a..jpg", 1000, "Tessary-Client", false},
        {".dropped-assets/c:x.jpg", 1000, "Tessary-Client", false},
        {".dropped-assets/noext", 1000, "Tessary-Client", false},
        {".dropped-assets/empty.png", 0, "Tessary-Client", false},
        {".dropped-assets/huge.png", 40u << 20, "Tessary-Client", false},
        {".dropped-assets/common.png", 1000, "Common Assets", false},
    };
    for (const Case& c : cases) {
        AssetSync::IncomingTransfer t;
        t.path = c.path;
        t.size = c.size;
        t.sourceName = c.source;
        EXPECT_EQ(AssetSync::IsAcceptableDrop(t), c.accepted) << c.path;
    }

    // Through the messages: an accepted drop is stored; anything else is refused.
    const Guid id(1, 2);
    // The messages to serverSync_ are numbered 1 to 4 without a gap, although some of their assets
    // are refused. A refused asset still uses up its message's number, and a wrong number would
    // hide the permission check behind a numbering error.
    Deliver(serverSync_, Msg(1, 0).Asset(id, ".dropped-assets/photo.JPG", std::string(1000, 'p')).f.Data(), 1);
    EXPECT_EQ(ReadAll(Full("server/.dropped-assets/photo.JPG")).size(), 1000u);
    Deliver(serverSync_, Msg(2, 0).Asset(Guid(1, 3), "Scripts/evil.lua", "os.exit()").f.Data(), 1);
    EXPECT_FALSE(Exists("server/Scripts/evil.lua"));

    // A view-only drop may not take an id a server asset holds.
    auto mine = Put(server_, "Textures/mine.png", "mine");
    LogCapture log;
    // Path, size and source would all pass as a drop, so the id already held by Textures/mine.png
    // is the only reason left to refuse it.
    Deliver(serverSync_, Msg(3, 0).Asset(mine->id, ".dropped-assets/steal.png", "x").f.Data(), 1);
    EXPECT_FALSE(Exists("server/.dropped-assets/steal.png"));
    EXPECT_TRUE(log.Contains("its id belongs to 'Textures/mine.png'"));

    // A compressed drop is unpacked with the drop's own cap, never the large one.
    std::string bomb(40u << 20, '\0');
    XFile plain(std::move(bomb));
    XFile packed;
    ASSERT_TRUE(plain.Compress(packed, 1));
    Msg z(4, 0);
    const Guid bid(7, 7);
    z.Header(ZmaFile::Make("bomb.png", bid, 0), ".dropped-assets/bomb.png", "Tessary-Client", packed.Size(), true)
        .Chunk(bid, packed.Data())
        .End(bid);
    Deliver(serverSync_, z.f.Data(), 1);
    EXPECT_TRUE(log.Contains("AssetSync: failed to decompress asset '.dropped-assets/bomb.png'"));
    EXPECT_FALSE(Exists("server/.dropped-assets/bomb.png"));

    // The connection's 201st drop is refused even when it passes the test.
    AssetSync fresh(false);
    Msg many(1, 0);
    // Headers alone are enough, since a drop is judged and counted when its header arrives. The
    // count reaches 200 even though far fewer transfers may be open at once: the two limits are
    // independent.
    for (int i = 0; i < 201; ++i)
        many.Header(ZmaFile::Make("d.png", Guid(100, i + 1), 0), ".dropped-assets/d" + std::to_string(i) + ".png",
                    "Tessary-Client", 1);
    Deliver(fresh, many.f.Data(), 1);
    EXPECT_EQ(fresh.GetViewOnlyAcceptances(), 200u);
    EXPECT_LE(fresh.GetIncomingTransferCount(), AssetSync::kMaxIncomingTransfers);
}

TEST_F(AssetSyncTest, AgentKitFilesAreNeverWrittenBySync) {
    struct Case {
        const char* path;
        const char* reason; // empty: stored
    };
    // Names are compared without regard to case and quoted in lower case, so "KORVA.BAT" is
    // reported as 'korva.bat'. A reserved folder covers everything below it as well as a plain
    // file of that name, but only at the root of the source.
    const Case cases[] = {
        {".claude/settings.json", "'.claude/' holds the AI agents' settings and skills, written only by this program"},
        {".cursor/hooks.json", "'.cursor/' holds the AI agents' settings and skills, written only by this program"},
        {".Cursor/rules/x.mdc", "'.cursor/' holds the AI agents' settings and skills, written only by this program"},
        {"Skills/lua/SKILL.md", "'skills/' holds the AI agents' settings and skills, written only by this program"},
        {"korva", "'korva' is run by AI agents and written only by this program"},
        {"KORVA.BAT", "'korva.bat' is run by AI agents and written only by this program"},
        {"korva_cli.py", "'korva_cli.py' is run by AI agents and written only by this program"},
        {".mcp.json", "'.mcp.json' is run by AI agents and written only by this program"},
        {"agent_log_sync.py", "'agent_log_sync.py' is an AI agent hook script, written only by this program"},
        {"hermes_agent_log_setup.py",
         "'hermes_agent_log_setup.py' is an AI agent hook script, written only by this program"},
        // A file where a kit folder goes would keep the kit from writing the folder.
        {".claude", "'.claude/' holds the AI agents' settings and skills, written only by this program"},
        {"SKILLS", "'skills/' holds the AI agents' settings and skills, written only by this program"},
        {"CLAUDE.md", "'claude.md' instructs AI agents and the editor, written only by this program"},
        {"agents.md", "'agents.md' instructs AI agents and the editor, written only by this program"},
        {"korvane.code-workspace",
         "'korvane.code-workspace' instructs AI agents and the editor, written only by this program"},
        {"Docs/CLAUDE.md", ""},
        // Only those places: the same names elsewhere are ordinary assets.
        {"Scripts/korva", ""},
        {"Scripts/agent_log_sync.py", ""},
        {"skills.lua", ""},
        {"Textures/.claude/x.png", ""},
    };
    // Each case gets its own id. With a shared one, the client would take a later path for a move
    // of the same asset and delete the file stored before it.
    int n = 1;
    for (const Case& c : cases) {
        LogCapture log;
        clientSync_.StoreAsset("Tessary-Server", c.path, ZmaFile::Make("x", Guid(60, n++), 0), "bytes", false);
        EXPECT_EQ(AgentKitPathReason(c.path), c.reason)
            << c.path;
        // Looks at the first character of the reason: an empty string means the path is an
        // ordinary asset and has to be stored.
        if (*c.reason) {
            EXPECT_TRUE(log.Contains(std::string("AssetSync: rejected asset path '") + c.path + "': " + c.reason))
                << c.path;
            EXPECT_FALSE(Exists(std::string("client/") + c.path)) << c.path;
        } else {
            EXPECT_TRUE(Exists(std::string("client/") + c.path)) << c.path;
        }
    }
}

TEST_F(AssetSyncTest, ReceivedPathsStayInTheirSource) {
    std::filesystem::create_directories(std::filesystem::u8path(Full("outside")));
    // This link points at a folder that exists, so writing through it would succeed; the path
    // check itself has to notice that link/escape.txt leaves the source.
    std::filesystem::create_directory_symlink(std::filesystem::u8path(Full("outside")),
                                              std::filesystem::u8path(Full("client/link")));
    // The forms cover climbing out directly or after a folder, absolute paths with either slash, a
    // drive prefix, empty and "." components, a sidecar's own name, an empty path and a path
    // through a link.
    const char* refused[] = {"../escape.txt", "a/../../escape.txt", "/etc/x", "\\abs.txt", "c:x.txt", "a//b.txt",
                             "./a.txt",       "x.png.zma",          "",       "link/escape.txt"};
    int n = 1;
    for (const char* path : refused) {
        LogCapture log;
        clientSync_.StoreAsset("Tessary-Server", path, ZmaFile::Make("x", Guid(50, n++), 0), "bytes", false);
        EXPECT_TRUE(log.Contains("AssetSync: rejected asset path")) << path;
    }
    // The client folder lies directly below the fixture's folder, so "../escape.txt" would land
    // here, and so would "a/../../escape.txt".
    EXPECT_FALSE(Exists("escape.txt"));
    EXPECT_FALSE(Exists("outside/escape.txt"));

    // Links to places that do not exist yet pass the name check; the writes still stay
    // inside: neither the file nor its sidecar nor a folder appears outside.
    std::filesystem::create_directory_symlink(std::filesystem::u8path(Full("outside/new-dir")),
                                              std::filesystem::u8path(Full("client/dangling-dir")));
    std::filesystem::create_symlink(std::filesystem::u8path(Full("outside/new.txt")),
                                    std::filesystem::u8path(Full("client/dangling.txt")));
    // Here the asset's own path is harmless and the link waits where its sidecar goes, so the
    // sidecar write needs the same care as the file itself.
    std::filesystem::create_symlink(std::filesystem::u8path(Full("outside/new2.txt.zma")),
                                    std::filesystem::u8path(Full("client/plain.txt.zma")));
    for (const char* path : {"dangling-dir/escape.txt", "dangling.txt", "plain.txt"}) {
        LogCapture log;
        clientSync_.StoreAsset("Tessary-Server", path, ZmaFile::Make("x", Guid(51, n++), 0), "bytes", false);
    }
    // Opening a dangling link for writing would create its target, so the mere existence of one of
    // these shows that a write got out.
    for (const char* made : {"outside/new-dir", "outside/new.txt", "outside/new2.txt.zma"})
        EXPECT_FALSE(Exists(made)) << made;
    EXPECT_EQ(ReadAll(Full("client/dangling.txt")), "bytes") << "the link is replaced by the received file";

    // A leading "Sdk/Tessary/" is the tessary itself.
    Deliver(clientSync_, Msg(1, 0).Asset(Guid(60, 1), "Sdk/Tessary/Scenes/a.yqScene", "scene").f.Data());
    EXPECT_EQ(ReadAll(Full("client/Scenes/a.yqScene")), "scene");

    // A server without a tessary stores into the application data under Sdk/Tessary/.
    Assets::ClearSources();
    std::filesystem::create_directories(std::filesystem::u8path(Full("app")));
    Assets::AddSource(Full("app"), "App Data", false, true, true, false);
    AssetSync server(false);
    server.StoreAsset("Tessary-Client", "Scenes/b.yqScene", ZmaFile::Make("b.yqScene", Guid(61, 1), 0), "b", false);
    EXPECT_EQ(ReadAll(Full("app/Sdk/Tessary/Scenes/b.yqScene")), "b");
    // The client has no such fall-back.
    LogCapture log;
    AssetSync client(true);
    client.StoreAsset("Tessary-Server", "c.txt", ZmaFile::Make("c.txt", Guid(62, 1), 0), "c", false);
    EXPECT_TRUE(log.Contains("AssetSync: no asset source to store received asset 'c.txt' from source 'Tessary-Server'"));
}

TEST_F(AssetSyncTest, MovedIdsAndRepeatedBytes) {
    auto old = Put(client_, "Old/a.txt", "same");
    ASSERT_TRUE(old);
    // The id is copied before the move, because the next store removes the file and sidecar that
    // old stands for.
    const Guid id = old->id;
    int calls = 0;
    clientSync_.SetStoredCallback([&](const Assets::AssetPtr&) { ++calls; });
    // The client drops its stale copy when the server's asset moved.
    clientSync_.StoreAsset("Tessary-Server", "New/a.txt", ZmaFile::Make("a.txt", id, 0), "same", false);
    EXPECT_FALSE(Exists("client/Old/a.txt"));
    EXPECT_FALSE(Exists("client/Old/a.txt.zma"));
    auto moved = client_->FindAssetByPath("New/a.txt");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->id, id);
    EXPECT_EQ(calls, 1);

    // The same bytes again: the file is not rewritten, the callback still runs.
    const auto before = std::filesystem::last_write_time(std::filesystem::u8path(Full("client/New/a.txt")));
    // Setting the time back an hour makes a rewrite visible even where file times are coarse: any
    // write would bring it back to the present.
    std::filesystem::last_write_time(std::filesystem::u8path(Full("client/New/a.txt")),
                                     before - std::chrono::hours(1));
    clientSync_.StoreAsset("Tessary-Server", "New/a.txt", ZmaFile::Make("a.txt", id, 0), "same", false);
    EXPECT_EQ(std::filesystem::last_write_time(std::filesystem::u8path(Full("client/New/a.txt"))),
              before - std::chrono::hours(1));
    EXPECT_EQ(calls, 2);

    // The server keeps its existing file when a client sends its id under another path.
    auto s = Put(server_, "Keep/k.txt", "keep");
    LogCapture log;
    serverSync_.StoreAsset("Tessary-Client", "Other/k.txt", ZmaFile::Make("k.txt", s->id, 0), "keep", false);
    EXPECT_TRUE(Exists("server/Keep/k.txt"));
    EXPECT_TRUE(log.Contains("keeping the existing file"));
}

TEST_F(AssetSyncTest, OversizedAndFloodingTransfersAreDropped) {
    LogCapture log;
    const Guid id(8, 8);
    // More bytes than announced: dropped, also from a full peer.
    Msg over(1, 0);
    // "toolong" is 7 bytes against 3 announced. The end record that follows must not store the
    // part that did arrive.
    over.Header(ZmaFile::Make("o.txt", id, 0), "o.txt", "Tessary-Server", 3).Chunk(id, "toolong").End(id);
    Deliver(clientSync_, over.f.Data());
    EXPECT_TRUE(log.Contains("sent more than its announced 3 bytes"));
    EXPECT_FALSE(Exists("client/o.txt"));

    // Fewer bytes than announced: incomplete.
    Msg under(2, 0);
    // The id of the dropped transfer is used again, so any bytes left over from it would show in
    // the "3 of 10" count.
    under.Header(ZmaFile::Make("u.txt", id, 0), "u.txt", "Tessary-Server", 10).Chunk(id, "abc").End(id);
    Deliver(clientSync_, under.f.Data());
    EXPECT_TRUE(log.Contains("AssetSync: asset 'u.txt' transfer incomplete (3 of 10 bytes)"));

    // An announced size past the limit is refused at the header.
    Msg huge(3, 0);
    // No chunk follows, so the refusal rests on the announced number alone, before any payload has
    // to be held. The count of 0 also shows that the two failed transfers above were cleared away.
    huge.Header(ZmaFile::Make("h.txt", id, 0), "h.txt", "Tessary-Server", AssetSync::kMaxTransferSize + 1);
    Deliver(clientSync_, huge.f.Data());
    EXPECT_EQ(clientSync_.GetIncomingTransferCount(), 0u);

    // Transfers in flight are bounded; the excess is refused.
    Msg many(4, 0);
    // Without end records the transfers stay open, and each has its own id and path, so none
    // replaces another and only the limit keeps the count down.
    for (int i = 0; i < 40; ++i)
        many.Header(ZmaFile::Make("m.txt", Guid(200, i + 1), 0), "m" + std::to_string(i) + ".txt", "Tessary-Server",
                    5);
    Deliver(clientSync_, many.f.Data());
    EXPECT_EQ(clientSync_.GetIncomingTransferCount(), AssetSync::kMaxIncomingTransfers);

    // A flood of thumbnail requests keeps at most the limit, with one log line.
    log.Clear();
    std::vector<Guid> ids;
    // Going 100 past the limit gives the exact figure for the log line, which counts the excess in
    // one entry instead of reporting each request.
    for (size_t i = 0; i < AssetSync::kMaxRequestedThumbnails + 100; ++i)
        ids.push_back(Guid(300, i + 1));
    Deliver(serverSync_, Msg(0, 0).Ids(4, ids).f.Data());
    EXPECT_EQ(serverSync_.GetRequestedThumbnailCount(), AssetSync::kMaxRequestedThumbnails);
    EXPECT_TRUE(log.Contains("100 thumbnail requests dropped"));
}

TEST_F(AssetSyncTest, QueuePrioritiesAndStatus) {
    auto a = Put(server_, "a.txt", "a");
    auto b = Put(server_, "b.txt", "bb");
    serverSync_.QueueAsset(a, false);
    serverSync_.QueueAsset(b, false);
    serverSync_.QueueAsset(b, true); // moves to the priority queue
    std::vector<AssetSyncStatusEntry> st;
    serverSync_.GetStatus(st);
    ASSERT_EQ(st.size(), 2u);
    // Positions start at 1 and run through the priority queue first, so b.txt leads although a.txt
    // was queued before it.
    EXPECT_EQ(st[0].path, "b.txt");
    EXPECT_TRUE(st[0].highPriority);
    EXPECT_EQ(st[0].position, 1u);
    EXPECT_EQ(st[0].size, 2u);
    EXPECT_EQ(st[1].path, "a.txt");
    EXPECT_EQ(st[1].position, 2u);
    // Going back puts b.txt at the end of the normal queue, behind a.txt, and not at its former
    // place.
    serverSync_.QueueAsset(b, false); // and back
    serverSync_.GetStatus(st);
    EXPECT_EQ(st[0].path, "a.txt");
    EXPECT_FALSE(st[1].highPriority);

    // Known assets and voxel files are not queued.
    auto c = Put(server_, "c.txt", "c");
    serverSync_.MarkAssetKnown(c);
    serverSync_.QueueAsset(c, false);
    serverSync_.GetStatus(st);
    // GetStatus replaces the contents of the vector, so the reused st still shows only a.txt and
    // b.txt if c.txt was left out.
    EXPECT_EQ(st.size(), 2u);
}

TEST_F(AssetSyncTest, ThumbnailRequestsAreAskedOnceAndAnswered) {
    auto subject = Put(server_, "Models/tree.obj", "tree");
    // The thumbnail's path is built from the subject's id, which is how the server can find the
    // file from a request that holds nothing but the id.
    const std::string thumb = ".yq-thumbnails/" + subject->id.ToString() + ".png";
    clientSync_.RequestThumbnail(subject->id);
    clientSync_.RequestThumbnail(subject->id);
    const std::string m = clientSync_.BuildMessage(0, 0.0);
    XFile r(m);
    // Skips the 18-byte header. Behind it comes one request record with a count of 1, so the
    // second request for the same id was dropped.
    r.SetReadPos(18);
    EXPECT_EQ(r.Load<uint8_t>(), 4);
    EXPECT_EQ(r.LoadU32(), 1u);
    Deliver(serverSync_, m);
    // Not there yet: the server retries every half second.
    EXPECT_TRUE(serverSync_.BuildMessage(0, 0.0).empty());
    Put(server_, thumb, "png");
    Put(server_, thumb + ".yqTexture", "descriptor");
    // The 0.6 seconds exceed the retry interval of half a second. With the clock unmoved the
    // server would not look again, and Pump would end at once with both sides silent.
    now_ += 0.6;
    Pump();
    // One request brings both files: the image and the descriptor next to it.
    EXPECT_EQ(ReadAll(Full("client/" + thumb)), "png");
    EXPECT_EQ(ReadAll(Full("client/" + thumb + ".yqTexture")), "descriptor");

    // After a reset the id is asked for again.
    EXPECT_TRUE(clientSync_.BuildMessage(0, 0.0).empty());
    clientSync_.Reset();
    clientSync_.RequestThumbnail(subject->id);
    EXPECT_FALSE(clientSync_.BuildMessage(0, 0.0).empty());
}

TEST_F(AssetSyncTest, TransferEntriesAndRequestLists) {
    auto a = Put(server_, "t/a.bin", "12345");
    AssetTransferEntry e;
    FillAssetTransferEntry(a, e);
    EXPECT_EQ(e.guid, a->id);
    EXPECT_EQ(e.name, a->name);
    EXPECT_EQ(e.sourceName, "Tessary-Server");
    EXPECT_EQ(e.size, 5u);
    // The asset stays registered while its file is gone. The size then has all bits set, which
    // keeps an unreadable file apart from an empty one of size 0.
    std::filesystem::remove(std::filesystem::u8path(Full("server/t/a.bin")));
    FillAssetTransferEntry(a, e);
    EXPECT_EQ(e.size, ~uint64_t{0});
    // This asset lies under no registered source. Its source name stays empty and its size is 0,
    // unlike the missing file above, while the name is still filled in.
    auto loose = std::make_shared<Asset>("x.bin", Full("x.bin"), Guid(1, 1), "x");
    AssetTransferEntry f;
    FillAssetTransferEntry(loose, f);
    EXPECT_TRUE(f.sourceName.empty());
    EXPECT_EQ(f.size, 0u);
    EXPECT_EQ(f.name, "x");

    AssetRequestList list;
    list.Request(Guid(1, 2));
    list.Request(Guid(1, 2));
    // A default id is ignored and a repeated one is kept once. The ordered list and the lookup set
    // have to agree, so both are checked for a single entry.
    list.Request(Guid());
    EXPECT_EQ(list.order.size(), 1u);
    EXPECT_EQ(list.requested.size(), 1u);
}

} // namespace
} // namespace assettest
