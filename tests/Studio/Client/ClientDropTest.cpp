// Files dropped onto the client window: naming and numbering in ".dropped-assets", the
// source chosen, each failure reason, the position fallback, the external drag payload,
// delivery to a UI drop target or to Callbacks.dropAssets, drops pushed through SDL's
// real queue, the corner-tap gesture, and the folder checks of the script-file openers.

#include "Studio/Client/Client.h"
#include "ClientTestSupport.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/AssetSync.h"
#include "Core/Asset/Assets.h"
#include "Core/CoreTypes.h"
#include "Core/File/LogCapture.h"
#include "Core/File/TempDir.h"
#include "Core/XFile.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/CoreLuaReg.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/System/SDLPlatform.h"
#include "Core/System/System.h"
#include "MUI/UITypes.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace yq::studio {
namespace {

namespace fs = std::filesystem;
using namespace client_test;

// The callbacks record what they got: dropAssets the file names of its assets in order,
// dropAssetsFailed its three texts.
constexpr const char* kBootstrap = R"(
Callbacks = Callbacks or {}
drops = {}
failures = {}
function Callbacks.dropAssets(list)
    local names = {}
    for i, a in ipairs(list) do names[i] = a.filepath:match("[^/]*$") end
    drops[#drops + 1] = table.concat(names, ",")
end
function Callbacks.dropAssetsFailed(reason, name, detail)
    failures[#failures + 1] = reason .. "|" .. name .. "|" .. detail
end
)";

// Initialises SDL at the first call and keeps the answer for the whole process. Without DISPLAY
// the `&&` stops before sdl::Init, so the tests that need SDL's queue skip themselves instead of
// failing.
bool VideoAvailable() {
    static const bool ok = std::getenv("DISPLAY") && sdl::Init(sdl::INIT_VIDEO | sdl::INIT_EVENTS);
    return ok;
}

// Gives each test a fresh client over temporary folders. The folders and shell_ are declared
// before client_, so they are destroyed after it, and the client never outlives the files it works
// on.
class ClientDropTest : public ::testing::Test {
protected:
    // The order matters: the bootstrap script and the shell must be in place before the Client is
    // built, and the "App Data" source before Init. Nothing here adds "Tessary-Client", so that
    // source is looked up only once the client has been initialised.
    ClientDropTest() {
        EnsureClientTypes(true);
        WriteScriptSys(appData_, kBootstrap);
        shell_.appDataFolder = appData_.Path();
        shell_.userDataFolder = userData_.Path();
        // Fills the client's Lua state with the core, client and UI bindings before InitLua runs,
        // and passes InitLua's result on to the caller. A test that needs a further class bound,
        // such as AnyVar, has to register it itself.
        shell_.fillLua = [](Client& c) {
            lua_State* L = c.GetLuaState()->L();
            LuaReg_Core(L, false);
            RegisterClientLuaClass(L, true);
            ui::UI::LuaReg(L, true);
            return c.GetLuaState()->InitLua();
        };
        Client::SetShell(shell_);
        Assets::AddSource(appData_.Path().ToUTF8(), "App Data", false, false, true, true);
        client_ = std::make_unique<Client>();
        client_->Init(false);
        source_ = Assets::GetSource("Tessary-Client");
    }
    // The client goes first, while the shell and the sources it uses are still set. Shell and
    // sources are process-wide, so both are emptied here or the next test would start with this
    // one's folders.
    ~ClientDropTest() override {
        client_.reset();
        Client::SetShell({});
        Assets::ClearSources();
    }
    // A file to drop, in the desktop folder.
    std::string File(const std::string& name, const std::string& bytes = "data") {
        // Writing to the same name again overwrites the file, so a test can drop one desktop path
        // several times. The returned string must be kept alive by the caller when an SDL event
        // points at it.
        const std::string p = desktop_.Str(name.c_str());
        WriteText(p, bytes);
        return p;
    }
    // Relies on GetRoot ending in a slash, and ends in one itself. Tests that create or remove the
    // folder as a link cut that last character off first.
    std::string DropFolder() const { return source_->GetRoot() + ".dropped-assets/"; }
    std::vector<std::string> Names(const std::vector<std::shared_ptr<Asset>>& assets) {
        std::vector<std::string> out;
        // The full path is taken as UTF-8 and cut to its last part, so the result shows stored
        // names such as "a 1.png" in the order the client returned them.
        for (const auto& a : assets)
            out.push_back(fs::u8path(a->fullPath).filename().string());
        return out;
    }
    // Names within one delivery are joined by commas and deliveries by semicolons: "a,b" is one
    // dropAssets call with two assets, "a;b" would be two calls with one each.
    std::string Drops() { return Eval(*client_, "table.concat(drops, ';')"); }
    std::string Failures() { return Eval(*client_, "table.concat(failures, ';')"); }
    void ClearRecords() {
        // Eval is given an expression, and Lua assignments are statements, hence the function
        // called on the spot. The callbacks look the two globals up at each call, so they write to
        // the new tables from then on.
        Eval(*client_, "(function() drops = {} failures = {} end)()");
    }

    test::TempDir appData_;
    test::TempDir userData_;
    test::TempDir desktop_;
    // Kept as a member because a test may change a folder in it and set it again before building a
    // second client.
    ClientShell shell_;
    std::unique_ptr<Client> client_;
    // Borrowed from Assets: it dangles after Assets::ClearSources, so a test that clears the
    // sources must copy the root before, or look the source up again.
    AssetSource* source_ = nullptr;
};

// Runs a table of names against a prepared drop folder, then drops one file twice without clearing
// the folder in between.
TEST_F(ClientDropTest, NamesAreNumberedWhenTaken) {
    ASSERT_NE(source_, nullptr);
    struct Case {
        const char* dropped;
        std::vector<const char*> existing; // in ".dropped-assets" before the drop
        const char* stored;
    };
    // A free name is kept as it is. A taken one has its trailing number split off and counted on:
    // "a 1.png" goes to "a 2.png", and "shot7.jpg" to "shot 8.jpg" with a space put in. A space
    // already at the end is not doubled ("b 1.png"), and the 19-digit run stays part of the name
    // and gets " 1" behind it.
    const Case cases[] = {
        {"a.png", {}, "a.png"},
        {"a.png", {"a.png"}, "a 1.png"},
        {"a 1.png", {"a.png", "a 1.png"}, "a 2.png"},
        {"shot7.jpg", {"shot7.jpg"}, "shot 8.jpg"},
        {"b .png", {"b .png"}, "b 1.png"},
        {"notes", {"notes"}, "notes 1"},
        {"n1234567890123456789.png", {"n1234567890123456789.png"}, "n1234567890123456789 1.png"},
    };
    for (const Case& c : cases) {
        // Emptied for each row, since a file stored by an earlier row would count as taken and
        // shift the expected number.
        fs::remove_all(DropFolder());
        fs::create_directories(DropFolder());
        for (const char* e : c.existing)
            WriteText(DropFolder() + e, "old");
        const auto stored = client_->OnDropAssets({File(c.dropped)});
        EXPECT_EQ(Names(stored), std::vector<std::string>{c.stored}) << c.dropped;
        // EXPECT_EQ above does not end the test, so an empty result must not be indexed here.
        if (!stored.empty()) {
            EXPECT_EQ(stored[0]->fullPath, DropFolder() + c.stored) << "inside the source's drop folder";
        }
    }
    // Dropping a.png twice keeps both.
    fs::remove_all(DropFolder());
    const std::string a = File("a.png", "first");
    EXPECT_EQ(Names(client_->OnDropAssets({a})), std::vector<std::string>{"a.png"});
    EXPECT_EQ(Names(client_->OnDropAssets({a})), std::vector<std::string>{"a 1.png"});
    std::ifstream first(DropFolder() + "a.png");
    std::string text((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "first");
}

TEST_F(ClientDropTest, TheNumberingStopsAfterItsTries) {
    fs::create_directories(DropFolder());
    WriteText(DropFolder() + "z.png", "");
    // Together with the plain "z.png" this takes every name the client may try, from "z 1.png" up
    // to the last allowed number, so the drop has nowhere to go.
    for (std::size_t i = 1; i <= Client::kMaxDropNameTries; ++i)
        std::ofstream(DropFolder() + "z " + std::to_string(i) + ".png");
    test::LogCapture log;
    EXPECT_TRUE(client_->OnDropAssets({File("z.png")}).empty());
    EXPECT_EQ(Failures(), "write-failed|z.png|");
    EXPECT_TRUE(log.Contains("Client::OnDropAssets: can't write asset file '" + DropFolder() + "z.png'"));
    // The next number is free but must stay unused: the search ends at its limit and reports a
    // failed write under the name that was dropped.
    EXPECT_FALSE(fs::exists(DropFolder() + "z " + std::to_string(Client::kMaxDropNameTries + 1) + ".png"));
}

TEST_F(ClientDropTest, TheSourceIsTheClientsThenTheServersThenNone) {
    test::TempDir server;
    struct Case {
        const char* what;
        bool client, server;
        const char* folder; // "" no store
    };
    // The columns say which of the two sources exist. With both the client's wins, the server's is
    // used only when the client's is missing, and an empty folder text marks the row in which
    // nothing can be stored.
    const Case cases[] = {
        {"both", true, true, "client"},
        {"server only", false, true, "server"},
        {"none", false, false, ""},
    };
    // Copied before the loop because ClearSources ends the life of the object source_ points at;
    // the first row then adds the client's source again from this text.
    const std::string clientRoot = source_->GetRoot();
    for (const Case& c : cases) {
        Assets::ClearSources();
        if (c.client)
            Assets::AddSource(clientRoot, "Tessary-Client", false, false, false, true);
        if (c.server)
            Assets::AddSource(server.Path().ToUTF8(), "Tessary-Server", false, false, true, false);
        ClearRecords();
        test::LogCapture log;
        const auto stored = client_->OnDropAssets({File(std::string(c.what) + ".txt")});
        // Without any source the drop ends with a log line alone: neither dropAssets nor
        // dropAssetsFailed runs, unlike a failure that belongs to a single file.
        if (*c.folder == '\0') {
            EXPECT_TRUE(stored.empty());
            EXPECT_TRUE(log.Contains("Client::OnDropAssets: no tessary asset source"));
            EXPECT_EQ(Drops(), "") << "no callback without a source";
            EXPECT_EQ(Failures(), "");
            continue;
        }
        ASSERT_EQ(stored.size(), 1u) << c.what;
        // The temporary folder's path has no closing slash while a source's root has one, so it is
        // added for the server's row; the saved client root already carries it.
        const std::string root = std::string(c.folder) == "client" ? clientRoot : server.Path().ToUTF8() + "/";
        EXPECT_EQ(stored[0]->fullPath, root + ".dropped-assets/" + c.what + ".txt") << c.what;
    }
}

TEST_F(ClientDropTest, EachFailureHasItsReasonAndLogLine) {
    const std::string big = desktop_.Str("huge.bin");
    std::ofstream(big).close();
    // One byte over the cap, 1073741824 + 1 = 1073741825, which is the number the failure's detail
    // text must show.
    fs::resize_file(big, Client::kMaxDroppedFileBytes + 1); // sparse: nothing is written
    const std::string folder = desktop_.Str("folder");
    fs::create_directories(folder);
    struct Case {
        std::string path;
        std::string failure;
        std::string logged;
    };
    // A missing path and a folder share the reason "not-a-file" and leave the detail empty. The
    // oversized file is a real file, so it gets "unreadable" and a detail with both sizes.
    const Case cases[] = {
        {desktop_.Str("missing.png"), "not-a-file|missing.png|",
         "Client::OnDropAssets: dropped path is not a readable file: '" + desktop_.Str("missing.png") + "'"},
        {folder, "not-a-file|folder|", "Client::OnDropAssets: dropped path is not a readable file: '" + folder + "'"},
        {big, "unreadable|huge.bin|1073741825 bytes is above the cap of 1073741824 bytes",
         "Client::OnDropAssets: can't read dropped file '" + big + "'"},
    };
    for (const Case& c : cases) {
        ClearRecords();
        test::LogCapture log;
        EXPECT_TRUE(client_->OnDropAssets({c.path}).empty()) << c.path;
        EXPECT_EQ(Failures(), c.failure);
        EXPECT_TRUE(log.Contains(c.logged)) << c.path;
        EXPECT_EQ(Drops(), "") << "nothing stored, nothing delivered";
    }
    // The others of the same drop are still stored and delivered.
    ClearRecords();
    // The bad path sits in the middle, which shows that a failure does not end the loop over the
    // drop: the file after it is stored, the order is kept, and one delivery carries both.
    const auto stored = client_->OnDropAssets({File("one.txt"), desktop_.Str("missing.png"), File("two.txt")});
    EXPECT_EQ(Names(stored), (std::vector<std::string>{"one.txt", "two.txt"}));
    EXPECT_EQ(Drops(), "one.txt,two.txt");
    EXPECT_EQ(Failures(), "not-a-file|missing.png|");
}

TEST_F(ClientDropTest, NothingIsWrittenOutsideTheDropFolder) {
    test::TempDir outside;
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    // The second row matters as much as the first: a link that stays inside the source is refused
    // too, because a drop would otherwise land among the files of "Scripts".
    const Case cases[] = {
        {"the drop folder is a link out of the source",
         [&] { fs::create_directory_symlink(outside.Path().Native(), DropFolder().substr(0, DropFolder().size() - 1)); }},
        {"the drop folder is a link to another folder of the source",
         [&] {
             // The target has to exist as a real folder, otherwise the write would fail for want
             // of a folder and not because of the link.
             fs::create_directories(source_->GetRoot() + "Scripts");
             fs::create_directory_symlink(source_->GetRoot() + "Scripts",
                                          DropFolder().substr(0, DropFolder().size() - 1));
         }},
    };
    for (const Case& c : cases) {
        fs::remove_all(DropFolder());
        c.arrange();
        ClearRecords();
        EXPECT_TRUE(client_->OnDropAssets({File("p.png")}).empty()) << c.what;
        EXPECT_EQ(Failures(), "write-failed|p.png|") << c.what;
        EXPECT_TRUE(fs::is_empty(outside.Path().Native())) << c.what;
        EXPECT_FALSE(fs::exists(source_->GetRoot() + "Scripts/p.png")) << c.what;
        // Without the closing slash the path names the link itself, so the link is removed and its
        // target stays; with the slash it would resolve to the folder behind it.
        fs::remove(DropFolder().substr(0, DropFolder().size() - 1));
    }
    // A link under the taken name is not written through: the file gets a number.
    fs::create_directories(DropFolder());
    // The link's target does not exist, so a check that follows links would call "v.png" free, and
    // opening it for writing would create the victim file outside. The name has to count as taken
    // because the link itself is there.
    fs::create_symlink(outside.Str("victim.png"), DropFolder() + "v.png");
    ClearRecords();
    EXPECT_EQ(Names(client_->OnDropAssets({File("v.png")})), std::vector<std::string>{"v 1.png"});
    EXPECT_FALSE(fs::exists(outside.Str("victim.png")));
}

TEST_F(ClientDropTest, StoredAssetsAreUploadedAndDelivered) {
    // The server's side of the asset sync, in a source of its own.
    test::TempDir serverFolder;
    // The second source plays the receiving end within this process. Both sources hold the same
    // relative paths under different roots, which is why the results are compared by relativePath
    // further down.
    AssetSource* server = Assets::AddSource(serverFolder.Path().ToUTF8(), "Tessary-Server", false, true, true, false);
    AssetSync serverSync(false);
    EXPECT_FALSE(client_->IsUploadingFiles());
    const auto stored = client_->OnDropAssets({File("1.txt", "one"), File("2.txt", "two"), File("3.txt", "three")});
    ASSERT_EQ(stored.size(), 3u);
    // The local copies are already stored and delivered to the scripts at this point; the upload
    // goes on afterwards and does not hold the callback back.
    EXPECT_TRUE(client_->IsUploadingFiles()) << "until the server has confirmed them";
    EXPECT_EQ(Drops(), "1.txt,2.txt,3.txt");
    // Both directions until neither has anything to say.
    for (int round = 0; round < 1000; ++round) {
        // A round carries at most one message each way, and an empty string means that side has
        // nothing to send. The loop ends when both are empty in the same round; the bound of 1000
        // keeps an exchange that never settles from hanging the test.
        const std::string up = client_->GetAssetSync().BuildMessage(0, 0.0);
        if (!up.empty()) {
            XFile in(up);
            serverSync.ReceiveSyncMessage(in, 2);
        }
        const std::string down = serverSync.BuildMessage(0, 0.0);
        if (!down.empty()) {
            XFile in(down);
            client_->GetAssetSync().ReceiveSyncMessage(in, 2);
        }
        if (up.empty() && down.empty())
            break;
    }
    EXPECT_FALSE(client_->IsUploadingFiles());
    for (const auto& a : stored) {
        // Looked up in the server's source, then compared by id and by bytes, so a file that
        // arrived under the right name but with a new identity or other content fails.
        std::shared_ptr<Asset> got = server->FindAssetByPath(a->relativePath);
        ASSERT_TRUE(got) << a->relativePath;
        EXPECT_EQ(got->id, a->id) << "the asset keeps its id on the server";
        std::ifstream in(got->fullPath);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ifstream orig(a->fullPath);
        std::string want((std::istreambuf_iterator<char>(orig)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, want) << a->relativePath;
    }
}

TEST_F(ClientDropTest, AClosedStateOrAFailingHandlerKeepsTheStoredAssets) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* logged;
    };
    // The order of the rows counts: the failing handler needs the Lua state, and the second row
    // closes that state for the rest of the test. For that reason the loop reads only the log and
    // the client, never Drops().
    const Case cases[] = {
        {"a failing handler", [&] { Eval(*client_, "(function() Callbacks.dropAssets = function() error('nope') end end)()"); },
         "nope"},
        {"a closed state", [&] { client_->UnregisterLua(); }, "Client::OnDropAssets: 1 asset(s) stored; no Lua state"},
    };
    for (const Case& c : cases) {
        c.arrange();
        test::LogCapture log;
        const auto stored = client_->OnDropAssets({File(std::string(c.what) + ".txt")});
        ASSERT_EQ(stored.size(), 1u) << c.what;
        EXPECT_TRUE(fs::exists(stored[0]->fullPath)) << c.what;
        EXPECT_TRUE(log.Contains(c.logged)) << c.what;
        // The per-drop state is cleared even when delivery fails. A position or path left over
        // would otherwise leak into the next drop.
        EXPECT_FALSE(client_->IsDropPosKnown()) << c.what;
        EXPECT_TRUE(client_->GetDroppedPaths().empty()) << c.what;
    }
}

TEST_F(ClientDropTest, ExternalDragPayloadItems) {
    ui::UI& ui = *client_->GetUI();
    struct Case {
        const char* text;
        bool flag;
        std::vector<std::string> items;
    };
    // The literal is split because a hex escape takes as many hex digits as follow it, and the "e"
    // of "externalfile" is one: written in one piece it would become a different character.
    const std::string p = std::string("\x01") + "externalfile:";
    // Each line becomes one item: the prefix, "+" or "-" for the flag, then the path. Carriage
    // returns are dropped. An empty text still gives one item without a path, and a closing line
    // break gives one more, so "/a\r\n/b\n" yields three.
    const Case cases[] = {
        {"", false, {p + "-"}},
        {"", true, {p + "+"}},
        {"/a.png", true, {p + "+/a.png"}},
        {"/a.png\n/b c.png", false, {p + "-/a.png", p + "-/b c.png"}},
        {"/a\r\n/b\n", true, {p + "+/a", p + "+/b", p + "+"}},
    };
    for (const Case& c : cases) {
        client_->BeginExternalDrag(c.text, c.flag);
        ASSERT_TRUE(ui.IsExternalDrag()) << c.text;
        std::vector<std::string> got;
        for (const YQAny& item : ui.GetDragItems())
            got.push_back(item.As<std::string>());
        EXPECT_EQ(got, c.items) << c.text;
        EXPECT_EQ(ui.GetDragPayload().As<std::string>(), c.items.front());
        // Ends the drag so that the next row's IsExternalDrag check speaks of its own drag and not
        // of this one.
        ui.ExternalDragEnd();
    }
}

// Drives the gesture with a hand-moved clock, so the gaps between taps are exact and the test
// never waits.
TEST_F(ClientDropTest, CornerTapsAskForDevDebugOnce) {
    double now = 100.0;
    client_->SetClock([&] { return now; });
    // With 800 by 600 the corner is 200 by 150: a tap at (199,149) is inside, while x = 200 or y =
    // 150 is already outside.
    client_->OnWindowResize(800, 600, 800, 600, 800, 600);
    auto tap = [&](float x, float y, double gap) {
        // The clock moves before the event is sent, so the gap is the time since the tap before
        // it, including the resetting tap that opens each row.
        now += gap;
        sdl::Event e = sdl::MakeEvent(sdl::EVENT_MOUSE_BUTTON_DOWN);
        e.button.x = x;
        e.button.y = y;
        client_->OnSDLEvent(e);
    };
    // Finger events carry positions as fractions of the window, so the same quarter ends at 0.25:
    // a finger at 0.2 counts and one at 0.3 resets.
    auto finger = [&](float x, float y, double gap) {
        now += gap;
        sdl::Event e = sdl::MakeEvent(sdl::EVENT_FINGER_DOWN);
        e.tfinger.x = x;
        e.tfinger.y = y;
        client_->OnSDLEvent(e);
    };
    struct Case {
        const char* what;
        std::function<void()> taps;
        std::uint32_t count;    // taps counted after
        std::uint32_t requests; // requests asked for
    };
    // The tenth tap asks once and sets the count back to 0, so twenty taps ask twice and end at 0.
    // Gaps of 0.29 keep the run going and 0.31 breaks it; the late tap is not taken as the first
    // of a new run, so five taps and a late one leave 0, not 1.
    const Case cases[] = {
        {"ten quick taps", [&] { for (int i = 0; i < 10; ++i) tap(10, 10, 0.1); }, 0, 1},
        {"nine quick taps", [&] { for (int i = 0; i < 9; ++i) tap(199, 149, 0.29); }, 9, 0},
        {"a pause resets and is not counted", [&] { for (int i = 0; i < 5; ++i) tap(10, 10, 0.1); tap(10, 10, 0.31); }, 0,
         0},
        {"a tap outside the corner resets", [&] { for (int i = 0; i < 5; ++i) tap(10, 10, 0.1); tap(200, 10, 0.1); }, 0,
         0},
        {"the corner is a quarter each way", [&] { tap(10, 10, 0.1); tap(10, 150, 0.1); }, 0, 0},
        {"fingers count in normalised units", [&] { for (int i = 0; i < 10; ++i) finger(0.2f, 0.1f, 0.2); }, 0, 1},
        {"a finger outside resets", [&] { finger(0.1f, 0.1f, 0.1); finger(0.3f, 0.1f, 0.1); }, 0, 0},
        {"twenty quick taps", [&] { for (int i = 0; i < 20; ++i) tap(0, 0, 0.01); }, 0, 2},
    };
    for (const Case& c : cases) {
        // This tap is far outside the corner, which clears whatever the row before left, such as
        // the count of 9 after nine taps.
        tap(700, 500, 1.0); // start from 0
        // The request count only grows over the client's life, so a row is judged by the
        // difference.
        const std::uint32_t before = client_->GetPermissionRequestCount();
        c.taps();
        EXPECT_EQ(client_->GetCornerTapCount(), c.count) << c.what;
        EXPECT_EQ(client_->GetPermissionRequestCount() - before, c.requests) << c.what;
    }
    // Without a window size nothing divides by zero and nothing is counted.
    client_->OnWindowResize(0, 0, 0, 0, 0, 0);
    tap(0, 0, 0.1);
    EXPECT_EQ(client_->GetCornerTapCount(), 0u);
}

// The blocked reason is asked of the system once per client: a script that reads it
// every frame neither repeats the question nor its log line.
TEST_F(ClientDropTest, TheBlockedReasonIsAskedOnce) {
    test::LogCapture log;
    // The lone "|" means that both answers are empty. An empty answer therefore has to be
    // remembered as an answer too; treating it as "not asked yet" would repeat the question and
    // the log line.
    EXPECT_EQ(Eval(*client_, "Client:GetDragDropBlockedReason() .. '|' .. Client:GetDragDropBlockedReason()"), "|");
    const std::string text = log.Text();
    std::size_t asked = 0;
    // Searching on from one past the last hit keeps the loop from finding the same line again.
    for (std::size_t at = text.find("Drag and drop:"); at != std::string::npos; at = text.find("Drag and drop:", at + 1))
        ++asked;
    EXPECT_EQ(asked, 1u) << text;
    EXPECT_EQ(client_->GetDragDropBlockedReason(), "");
    EXPECT_EQ(log.Text(), text) << "the kept answer is returned without asking again";
}

// An asset that arrives from the server reaches the client scene's scripts that name it
// (here the script's own file, which had no asset while it was missing) before the
// scripts' onAssetSyncedIn hears of it.
TEST_F(ClientDropTest, AnArrivedAssetReachesTheScriptsThatNameIt) {
    ASSERT_NE(source_, nullptr);
    scene::Scene* scene = client_->GetScene();
    ASSERT_NE(scene, nullptr);
    scene::Object::Ptr object = scene->CreateObject(scene->GetRoot().get(), "Holder");
    std::shared_ptr<scene::Script> script = scene->AddScript(object.get());
    ASSERT_TRUE(script);
    AssetLink link;
    // The link has only an id, with no asset behind it, which is the state of a script whose file
    // has not arrived.
    link.id = Guid::Generate();
    script->SetLuaFileLink(link);
    ASSERT_EQ(script->GetScriptLink().asset, nullptr) << "not there yet";

    WriteText(source_->GetRoot() + "Arrived.lua", "return {}");
    std::shared_ptr<Asset> arrived;
    ASSERT_TRUE(source_->AddAsset("Arrived.lua", link.id, "Arrived", &arrived));
    // Adding the asset to the source does not fill the script's link, even though the ids match.
    // The link is resolved by OnAssetSyncedIn, which the next step calls.
    ASSERT_EQ(script->GetScriptLink().asset, nullptr);
    client_->OnAssetSyncedIn(arrived);
    EXPECT_EQ(script->GetScriptLink().asset, arrived);

    // An asset no script names leaves the link alone.
    client_->OnAssetSyncedIn(std::make_shared<Asset>("x.bin", "/nowhere/x.bin", Guid::Generate(), "x"));
    EXPECT_EQ(script->GetScriptLink().asset, arrived);
}

TEST_F(ClientDropTest, ScriptFileOpenersStayInsideTheirFolders) {
    ConfigMapBasic::GetGlobal()->SetString("UI/LuaIDE", "VS"); // no editor starts here
    const FilePath tessary = client_->GetTessaryFolder();
    ASSERT_FALSE(tessary.IsEmpty());
    WriteText(tessary.JoinUTF8("Scripts/main.lua").ToUTF8(), "-- main");
    test::TempDir outside;
    WriteText(outside.Str("secret.lua"), "-- secret");
    // The link lies inside the tessary folder but leads out of it, so a check on the path's text
    // alone would let it pass; the rows that use it expect a refusal.
    fs::create_symlink(outside.Str("secret.lua"), tessary.JoinUTF8("Scripts/link.lua").Native());
    const std::string sys = client_->GetSystemScriptsFolder().JoinUTF8("bootstrap.lua").ToUTF8();
    // This log line stands for "the file was accepted": it is written only after the folder check
    // has let the name through.
    const std::string opened = "OpenInVisualStudio: Visual Studio is not available on this platform";
    struct Case {
        bool tessaryOnly;
        std::string name;
        bool opens;
    };
    // Names are judged by where they lead. A path that climbs out with ".." and comes back into
    // the tessary folder opens, while a folder, an empty name and a missing file do not. The
    // system script opens through the general opener and is refused by the tessary-only one.
    const Case cases[] = {
        {false, tessary.JoinUTF8("Scripts/main.lua").ToUTF8(), true},
        {false, "Scripts/main.lua", true},
        {false, sys, true},
        {false, outside.Str("secret.lua"), false},
        {false, tessary.JoinUTF8("Scripts/link.lua").ToUTF8(), false},
        {false, tessary.JoinUTF8("Scripts/../../").ToUTF8() + fs::u8path(tessary.ToUTF8()).filename().string() +
                    "/Scripts/main.lua",
         true},
        {false, "/etc/passwd", false},
        {false, "", false},
        {false, tessary.JoinUTF8("Scripts").ToUTF8(), false},
        {true, "Scripts/main.lua", true},
        {true, "Scripts/link.lua", false},
        {true, "../" + fs::u8path(outside.Str("secret.lua")).filename().string(), false},
        {true, "Scripts/../Scripts/main.lua", true},
        {true, outside.Str("secret.lua"), false},
        {true, sys, false},
        {true, "missing.lua", false},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        if (c.tessaryOnly)
            client_->OpenTessaryScriptFile(c.name, 3);
        else
            client_->OpenScriptFile(c.name, 3);
        const std::string refused = c.tessaryOnly
                                        ? "OpenTessaryScriptFile: '" + c.name + "' is not a file of the tessary folder"
                                        : "OpenScriptFile: '" + c.name +
                                              "' is not a file of the tessary or system scripts folder";
        // Both log lines are checked for each row, so exactly one of them must appear: a refused
        // name must not reach the editor, and an accepted one must not be reported as refused.
        EXPECT_EQ(log.Contains(opened), c.opens) << c.name;
        EXPECT_EQ(log.Contains(refused), !c.opens) << c.name;
    }
    // The setting is global and outlives this test, so "VS" must not stay in force for the tests
    // that follow.
    ConfigMapBasic::GetGlobal()->SetString("UI/LuaIDE", "VS Code");
}

// ---- through SDL's real queue (a display under xvfb-run) -------------------------------------

// Pushes the events through SDL's queue and hands what comes out to the client.
void Deliver(Client& c, const std::vector<sdl::Event>& events) {
    // All events are queued before the first one is polled, so the client sees them in SDL's own
    // order. A failed assertion here leaves only this helper; the calling test goes on to its own
    // checks.
    for (const sdl::Event& e : events)
        ASSERT_TRUE(sdl::PushEvent(e)) << sdl::GetError();
    sdl::Event e;
    while (sdl::PollEvent(&e))
        c.OnSDLEvent(e);
}

// The event keeps the bare pointer, so the text must live until Deliver has returned. A temporary
// string inside the Deliver call is enough, since it lasts to the end of that whole expression.
sdl::Event DropEvent(std::uint32_t type, std::uint32_t window, const char* data = nullptr) {
    sdl::Event e = sdl::MakeEvent(type);
    e.drop.windowID = window;
    e.drop.data = data;
    return e;
}

TEST_F(ClientDropTest, APushedDropReachesTheScriptsInOrder) {
    if (!VideoAvailable())
        GTEST_SKIP() << "no display";
    // Events left by earlier tests or by starting the video system are collected and thrown away
    // first; Deliver would hand them to the client along with the drop.
    sdl::PumpEvents();
    sdl::FlushEvents(0, 0xFFFF);
    // Deliberately not in alphabetical order, so that the expected "c.txt,a.txt,b.txt" proves the
    // order of the drop is kept and not sorted.
    const std::string a = File("c.txt"), b = File("a.txt"), c = File("b.txt");
    test::LogCapture log;
    Deliver(*client_, {DropEvent(sdl::EVENT_DROP_BEGIN, 0), DropEvent(sdl::EVENT_DROP_FILE, 0, a.c_str()),
                       DropEvent(sdl::EVENT_DROP_FILE, 0, b.c_str()), DropEvent(sdl::EVENT_DROP_FILE, 0, c.c_str()),
                       DropEvent(sdl::EVENT_DROP_FILE, 0, desktop_.Str("gone.png").c_str()),
                       DropEvent(sdl::EVENT_DROP_COMPLETE, 0)});
    EXPECT_EQ(Drops(), "c.txt,a.txt,b.txt");
    EXPECT_EQ(Failures(), "not-a-file|gone.png|");
    EXPECT_TRUE(log.Contains("SDL_EVENT_DROP_COMPLETE"));
    EXPECT_TRUE(log.Contains("SDL_EVENT_DROP_FILE=" + a + ", exist=yes"));
    EXPECT_TRUE(log.Contains("SDL_EVENT_DROP_FILE=" + desktop_.Str("gone.png") + ", exist=no"));
    EXPECT_TRUE(log.Contains("Client::OnDropAssets: 3 asset(s)"));
    for (const char* n : {"a.txt", "b.txt", "c.txt"})
        EXPECT_TRUE(fs::exists(DropFolder() + n)) << n;
    EXPECT_TRUE(client_->GetDroppedPaths().empty());
    EXPECT_FALSE(client_->IsExternalDragActive());
}

TEST_F(ClientDropTest, ADropOnAUIDropTargetIsClaimed) {
    if (!VideoAvailable())
        GTEST_SKIP() << "no display";
    sdl::PumpEvents();
    sdl::FlushEvents(0, 0xFFFF);
    ui::UI& ui = *client_->GetUI();
    std::shared_ptr<ui::Window> window = ui.CreateWindow("drops");
    // Placed by hand as a layout would leave it: no header, the content over the window.
    window->SetHeader(false);
    // The panel placed below must cover the point (150,150) used for the first drop and leave out
    // x = 300, which the second one uses.
    window->frame.SetRect({0, 0, 400, 400});
    window->GetWindowContentFrame()->SetRect(window->frame.Rect);
    std::shared_ptr<ui::Panel> panel = window->AddChild<ui::Panel>();
    panel->frame.SetRect({100, 100, 200, 200});
    lua_State* L = client_->GetLuaState()->L();
    // Drop handlers get the payload in an AnyVar box: the program's registration binds
    // that class; this client state has only the client's own.
    AnyVar::LuaReg(L);
    // The chunk leaves its two functions on the stack, the drag-over handler at -2 and the drop
    // handler at -1. The drop handler returns true, which is what claims the drop and keeps
    // Callbacks.dropAssets from running.
    ASSERT_EQ(luaL_dostring(L, "claims = 0\n"
                               "return function() end, function(w, var, list)\n"
                               "  claims = claims + 1 claimed = var.value.filepath:match('[^/]*$') .. ' ' .. #list\n"
                               "  return true end"),
              LUA_OK);
    panel->SetEventEx(ui::WidgetEvent::OnDragOver, L, -2);
    panel->SetEventEx(ui::WidgetEvent::OnDragEnd, L, -1);
    // Takes both functions off again, so the client's Lua stack is as high as before the setup.
    lua_pop(L, 2);
    const std::string f = File("claimed.png");
    // The position events travel in the queue as well (this platform never sends them).
    sdl::Event over = DropEvent(sdl::EVENT_DROP_POSITION, 0);
    over.drop.x = 150;
    over.drop.y = 150;
    test::LogCapture log;
    Deliver(*client_, {DropEvent(sdl::EVENT_DROP_BEGIN, 0), over, DropEvent(sdl::EVENT_DROP_FILE, 0, f.c_str()),
                       DropEvent(sdl::EVENT_DROP_COMPLETE, 0)});
    EXPECT_EQ(Eval(*client_, "claims"), "1");
    EXPECT_EQ(Eval(*client_, "claimed"), "claimed.png 1") << "the target sees the stored asset";
    EXPECT_EQ(Drops(), "") << "a claimed drop runs no callback";
    EXPECT_TRUE(log.Contains("Client::OnDropAssets: 1 asset(s), pos 150,150 (known=true) -> claimed by a UI widget"));
    EXPECT_TRUE(fs::exists(DropFolder() + "claimed.png"));
    EXPECT_FALSE(ui.IsDragActive());
    EXPECT_FALSE(client_->IsExternalDragActive());
    // Beside the target: unclaimed, the scripts get it.
    over.drop.x = 300;
    // The same desktop file is dropped again. The claimed drop stored it as "claimed.png", so this
    // one arrives as "claimed 1.png", and the claim count stays at 1.
    Deliver(*client_, {DropEvent(sdl::EVENT_DROP_BEGIN, 0), over, DropEvent(sdl::EVENT_DROP_FILE, 0, f.c_str()),
                       DropEvent(sdl::EVENT_DROP_COMPLETE, 0)});
    EXPECT_EQ(Eval(*client_, "claims"), "1");
    EXPECT_EQ(Drops(), "claimed 1.png");
    ui.DestroyWindow(window);
}

TEST_F(ClientDropTest, WithoutAPositionThePointerInTheWindowStandsIn) {
    if (!VideoAvailable())
        GTEST_SKIP() << "no display";
    const std::string f = File("here.png");
    // No window with that id and none with the mouse focus: the position stays unknown.
    {
        test::LogCapture log;
        // No position event is sent in either half of this test, so the client has to find the
        // position on its own through the window id.
        Deliver(*client_, {DropEvent(sdl::EVENT_DROP_BEGIN, 4242), DropEvent(sdl::EVENT_DROP_FILE, 4242, f.c_str()),
                           DropEvent(sdl::EVENT_DROP_COMPLETE, 4242)});
        EXPECT_TRUE(log.Contains("(known=false) -> viewport (unclaimed)"));
    }
    sdl::Window* w = sdl::CreateWindow("drop", 320, 240, 0);
    ASSERT_NE(w, nullptr) << sdl::GetError();
    sdl::SetWindowPosition(w, 40, 30);
    // Requests to the window system are carried out with a delay, so events are pumped after
    // moving the window and again after warping the pointer, before either position is read.
    sdl::PumpEvents();
    sdl::WarpMouseInWindow(w, 25, 35);
    sdl::PumpEvents();
    float x = -1, y = -1;
    int wx = 0, wy = 0;
    ASSERT_TRUE(sdl::GetWindowPosition(w, &wx, &wy));
    // The pointer's desktop position minus the window's, as the window reports it.
    float gx = 0, gy = 0;
    sdl::GetGlobalMouseState(&gx, &gy);
    ASSERT_TRUE(system::GetPointerInWindow(sdl::GetWindowID(w), x, y));
    // Checked against SDL's desktop coordinates and then against the warped point, so an answer
    // that is wrong by the window's offset of 40,30 cannot pass.
    EXPECT_EQ(x, gx - float(wx));
    EXPECT_EQ(y, gy - float(wy));
    EXPECT_EQ(x, 25.0f) << "where the pointer was put in the window";
    EXPECT_EQ(y, 35.0f);
    {
        test::LogCapture log;
        Deliver(*client_, {DropEvent(sdl::EVENT_DROP_BEGIN, sdl::GetWindowID(w)),
                           DropEvent(sdl::EVENT_DROP_FILE, sdl::GetWindowID(w), f.c_str()),
                           DropEvent(sdl::EVENT_DROP_COMPLETE, sdl::GetWindowID(w))});
        EXPECT_TRUE(log.Contains(fmt::format("pos {},{} (known=true)", x, y)));
    }
    sdl::DestroyWindow(w);
}

TEST_F(ClientDropTest, TooManyOrTooLongPathsAreRefused) {
    sdl::Event begin = sdl::MakeEvent(sdl::EVENT_DROP_BEGIN);
    // Sent straight to the client and not through SDL's queue, so this test needs no display. No
    // complete event follows: it looks only at the paths being gathered and stores nothing.
    client_->OnSDLEvent(begin);
    const std::string longPath(Client::kMaxDroppedPathBytes + 1, 'x');
    test::LogCapture log;
    sdl::Event file = sdl::MakeEvent(sdl::EVENT_DROP_FILE);
    file.drop.data = longPath.c_str();
    client_->OnSDLEvent(file);
    EXPECT_TRUE(client_->GetDroppedPaths().empty());
    const std::string p = File("many.txt");
    file.drop.data = p.c_str();
    // Five more than the limit. The surplus paths are refused one by one while those already taken
    // stay, so the list ends exactly at kMaxDroppedFiles.
    for (std::size_t i = 0; i < Client::kMaxDroppedFiles + 5; ++i)
        client_->OnSDLEvent(file);
    EXPECT_EQ(client_->GetDroppedPaths().size(), Client::kMaxDroppedFiles);
    EXPECT_TRUE(log.Contains("Client::OnSDLEvent: dropped path refused"));
    client_->OnSDLEvent(begin);
    EXPECT_TRUE(client_->GetDroppedPaths().empty()) << "a new drop starts empty";
}

// Names are the platform's bytes: a file in a folder whose name is not UTF-8 is stored;
// a file whose own name is not UTF-8 (the tessary holds UTF-8 names only) or whose
// numbered name is longer than a file name may be is refused with the drop's error
// text; neither reaches the frame as an exception, through SDL's events or directly.
TEST_F(ClientDropTest, NamesOfAnyBytesAreTakenOrRefusedWithTheDropsError) {
    const std::string desktop = desktop_.Path().NativeText();
    const std::string badFolder = desktop + "/f\xff\xfeolder";
    fs::create_directories(badFolder);
    const std::string inBadFolder = badFolder + "/fine.txt";
    WriteText(inBadFolder, "fine");
    // The byte 0xC3 opens a two-byte UTF-8 character, and "(" cannot continue one, so the name is
    // invalid UTF-8 yet a legal file name here.
    const std::string badName = desktop + "/bad\xc3(name.txt";
    WriteText(badName, "bad");
    // 251 characters and ".png" make 255 bytes, the usual limit for a file name on Linux. The name
    // fits as it is, but the 257 bytes of the form with " 1" do not.
    const std::string longName(251, 'n');
    const std::string longPath = File(longName + ".png");
    const std::string lineBreak = File("line\nbreak.txt");

    sdl::Event begin = sdl::MakeEvent(sdl::EVENT_DROP_BEGIN);
    sdl::Event file = sdl::MakeEvent(sdl::EVENT_DROP_FILE);
    sdl::Event complete = sdl::MakeEvent(sdl::EVENT_DROP_COMPLETE);
    client_->OnSDLEvent(begin);
    for (const std::string* p : {&inBadFolder, &badName, &longPath, &lineBreak}) {
        file.drop.data = p->c_str();
        EXPECT_NO_THROW(client_->OnSDLEvent(file));
    }
    // All four paths are taken while the drop is gathered; names are judged only when the complete
    // event starts the storing.
    ASSERT_EQ(client_->GetDroppedPaths().size(), 4u);
    test::LogCapture log;
    EXPECT_NO_THROW(client_->OnSDLEvent(complete));
    // The folder with the odd bytes does not matter, because only the file's own name goes into
    // the tessary. A line break is valid UTF-8 and is kept.
    EXPECT_EQ(Drops(), "fine.txt," + longName + ".png,line\nbreak.txt");
    EXPECT_EQ(Failures(), "write-failed|bad\xc3(name.txt|the file name is not UTF-8");
    EXPECT_TRUE(log.Contains("the file name is not UTF-8"));

    // The same long name again needs a number, and the numbered name is too long.
    ClearRecords();
    EXPECT_NO_THROW(EXPECT_TRUE(client_->OnDropAssets({longPath}).empty()));
    EXPECT_EQ(Failures(), "write-failed|" + longName + ".png|");
    // Nothing but the stored files (and their sidecars) is left in the drop folder.
    std::vector<std::string> left;
    // Also proves that the refused files left no partial or temporary copy behind; sidecars are
    // skipped by their extension.
    for (const auto& e : fs::directory_iterator(DropFolder()))
        if (e.path().extension() != ".zma")
            left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"fine.txt", "line\nbreak.txt", longName + ".png"}));
}

// A world folder reached through a link: the files land in the source's drop folder and
// become assets; a failed drop leaves nothing behind.
TEST_F(ClientDropTest, DropsThroughALinkedWorldFolderAreStored) {
    test::TempDir links;
    const fs::path linked = links.Path().Native() / "user-data";
    fs::create_directory_symlink(userData_.Path().Native(), linked);
    // Repeats the fixture's teardown and setup with the changed folder: the client goes before the
    // sources, and source_ is looked up again because the old pointer is no longer valid.
    client_.reset();
    Assets::ClearSources();
    shell_.userDataFolder = FilePath(linked);
    Client::SetShell(shell_);
    Assets::AddSource(appData_.Path().ToUTF8(), "App Data", false, false, true, true);
    client_ = std::make_unique<Client>();
    client_->Init(false);
    source_ = Assets::GetSource("Tessary-Client");
    ASSERT_NE(source_, nullptr);
    // The root must still be spelled through the link. If it had been resolved to the real folder,
    // the drop below would not go through a link at all.
    ASSERT_EQ(source_->GetRoot().rfind(linked.string(), 0), 0u) << source_->GetRoot();

    test::LogCapture log;
    const auto stored = client_->OnDropAssets({File("through.png", "pixels")});
    EXPECT_EQ(Names(stored), std::vector<std::string>{"through.png"});
    EXPECT_EQ(Failures(), "");
    EXPECT_EQ(Drops(), "through.png");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->fullPath, DropFolder() + "through.png");
    // The source must return the same object under the asset's id, so the stored file is a
    // registered asset and not merely a copy in the folder.
    EXPECT_EQ(source_->FindAsset(stored[0]->id), stored[0]);
    EXPECT_FALSE(log.Contains("can't write asset file"));
}

} // namespace
} // namespace yq::studio
