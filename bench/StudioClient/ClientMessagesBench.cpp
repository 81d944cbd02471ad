// The client's scene-stream receiving costs.
//   ReceivePassSyncRecords: one receive pass over a sync message of 10,000 records
//     (entity updates of synced voxel data components), against DecodeSyncRecords,
//     reading the same records without applying them (goal: within 2x).
//   ReapplyUnchangedBundle: a LuaScripts chunk of 2,000 unchanged files of the same
//     scripts version (nothing is written), against ReadBundleAndFiles, decoding the
//     bundle and reading each file from disk for the comparison.

#include "Core/Asset/Assets.h"
#include "Core/Asset/ZmaFile.h"
#include "Core/CommandLine.h"
#include "Core/CoreTypes.h"
#include "Core/Thread/Logging.h"
#include "Core/YQType.h"
#include "Scene/Scene.h"
#include "Studio/Client/Client.h"

#include "ClientTypesOnce.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using yq::XFile;
using yq::studio::Client;

constexpr int kRecords = 10000;
constexpr int kComponents = 100;
constexpr int kFiles = 2000;

// Sets state shared by the whole process: command line, client shell and asset sources. Each row
// declares it before its Client, so the client is destroyed first, while that state and the folder
// still exist. The folder name depends only on the process id, so every row in a run uses the same
// path, which the destructor empties between them.
struct Fixture {
    fs::path root = fs::temp_directory_path() / ("yq-client-msg-bench-" + std::to_string(::getpid()));
    // Its address is handed out process-wide, so the destructor resets that pointer to null before
    // this member goes away.
    yq::CommandLine cl{"", "bench"};

    Fixture() {
        // A fixture is built each time a row's function runs, but logging and type registration
        // must happen once per process; the static initialiser sees to that.
        static const bool once = [] {
            yq::Logging::Init("bench", 0, false, 1);
            yq::bench::RegisterClientTypesOnce();
            return true;
        }();
        (void)once;
        yq::CommandLine::SetProcessWide(&cl);
        const fs::path sys = root / "app" / "ScriptSys";
        fs::create_directories(sys);
        fs::create_directories(root / "user");
        fs::copy_file(std::string(YQ_BENCH_DATA_DIR) + "/ScriptSys/errorHandler.lua", sys / "errorHandler.lua",
                      fs::copy_options::overwrite_existing);
        std::ofstream(sys / "bootstrap.lua") << "Callbacks = Callbacks or {}\n";
        yq::studio::ClientShell shell;
        shell.appDataFolder = yq::FilePath::FromUtf8((root / "app").string());
        shell.userDataFolder = yq::FilePath::FromUtf8((root / "user").string());
        Client::SetShell(shell);
        // Only this fixture's sources: a row that ran before may have left its own.
        yq::Assets::ClearSources();
        yq::Assets::AddSource((root / "app").string(), "App Data", false, false, true, true);
    }
    ~Fixture() {
        Client::SetShell({});
        yq::Assets::ClearSources();
        yq::CommandLine::SetProcessWide(nullptr);
        // The error_code overload reports a failed removal without throwing; an exception leaving
        // a destructor would end the program.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// The first number keeps the id sets apart: 7 for components, 8 for objects, 9 for files. Updates
// find their component only because creation and update both derive the id here.
yq::Guid ComponentId(int i) { return yq::Guid(7, static_cast<std::uint64_t>(i + 1)); }

// Three 32-bit words, 12 bytes in all. DecodeSyncRecords skips exactly that many, so a change here
// must be matched there.
XFile SyncHeader(std::uint32_t id) {
    XFile m;
    m.Save<std::uint32_t>(yq::studio::kSyncChunkWord);
    m.Save<std::uint32_t>(id);
    m.Save<std::uint32_t>(0);
    return m;
}

// Synced voxel data components on kComponents objects.
void MakeComponents(Client& client) {
    // Takes message id 0; the measured messages continue from 1.
    XFile m = SyncHeader(0);
    for (int i = 0; i < kComponents; ++i) {
        m.Save<std::uint16_t>(2);
        yq::XFileWrite(m, ComponentId(i));
        m.Save<std::int64_t>(i);
        m.Save<std::uint32_t>(1);
        yq::XFileWrite(m, yq::Guid(8, static_cast<std::uint64_t>(i + 1)));
        m.SaveString("Object" + std::to_string(i));
    }
    client.OnClientBinMessage(m, {});
    client.ReceiveUIandSyncMessages();
}

// Records only, without a header, so that both rows can prepend their own. With 10,000 records
// over 100 components each component is updated 100 times: component 0 gets the values 0, 100, 200
// and so on up to 9900.
std::string UpdateRecords() {
    XFile m;
    for (int r = 0; r < kRecords; ++r) {
        m.Save<std::uint16_t>(3);
        yq::XFileWrite(m, ComponentId(r % kComponents));
        m.Save<std::uint64_t>(static_cast<std::uint64_t>(r));
        m.Save<std::uint8_t>(0);
    }
    return m.Data();
}

void ReceivePassSyncRecords(benchmark::State& state) {
    Fixture fixture;
    Client client;
    client.Init(false);
    // The components must exist before the loop, since the update records refer to them by id.
    MakeComponents(client);
    const std::string records = UpdateRecords();
    std::uint32_t id = 1;
    for (auto _ : state) {
        // The message is put together inside the timed loop here and in DecodeSyncRecords, so
        // copying the records weighs on both rows alike.
        XFile m = SyncHeader(id++);
        m.SaveBytes(records.data(), records.size());
        client.OnClientBinMessage(m, {});
        client.ReceiveUIandSyncMessages();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(ReceivePassSyncRecords)->Unit(benchmark::kMicrosecond);

void DecodeSyncRecords(benchmark::State& state) {
    const std::string records = UpdateRecords();
    std::uint64_t sum = 0;
    for (auto _ : state) {
        XFile m = SyncHeader(1);
        m.SaveBytes(records.data(), records.size());
        m.SetReadPos(12);
        while (m.Remaining() > 0) {
            // The reads must follow the order and widths UpdateRecords writes; one wrong width
            // would shift every later record. The values of one message add up to 49,995,000, and
            // the sum keeps the reads from being optimised away.
            m.Load<std::uint16_t>();
            yq::Guid g;
            yq::XFileRead(m, g);
            sum += m.Load<std::uint64_t>();
            m.Load<std::uint8_t>();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(DecodeSyncRecords)->Unit(benchmark::kMicrosecond);

// Each entry is a file record, a path and the text, in that order, which ReadBundleAndFiles
// repeats. Entry 5 is "Scripts/f5.lua" holding "return { n = 5 }".
XFile Bundle() {
    XFile bundle;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i) + ".lua";
        yq::ZmaFile::Make(name, yq::Guid(9, static_cast<std::uint64_t>(i + 1)), 152).XFileWrite(bundle);
        bundle.SaveString("Scripts/" + name);
        bundle.SaveString("return { n = " + std::to_string(i) + " }\n");
    }
    return bundle;
}

// Only the id differs from one message to the next; the remaining fields and the bundle stay
// identical, which makes a repeated delivery an unchanged one.
XFile ScriptsMessage(std::uint32_t id, const XFile& bundle) {
    XFile m;
    m.Save<std::uint32_t>(yq::studio::kUIChunkWord);
    m.Save<std::uint32_t>(id);
    m.Save<std::uint16_t>(static_cast<std::uint16_t>(yq::studio::UIChunkKind::LuaScripts));
    m.Save<std::uint32_t>(1);
    m.Save<std::uint32_t>(kFiles);
    m.Save<std::uint8_t>(0);
    m.WriteString(bundle.Data());
    return m;
}

// The receive passes that take a bundle's files, which are written a few per pass.
void ReceiveWholeBundle(Client& client) {
    // One pass runs unconditionally to take up the message just handed over; only then does asking
    // for pending files make sense.
    client.ReceiveUIandSyncMessages();
    while (client.HasPendingScriptFiles())
        client.ReceiveUIandSyncMessages();
}

void ReapplyUnchangedBundle(benchmark::State& state) {
    Fixture fixture;
    Client client;
    client.Init(false);
    const XFile bundle = Bundle();
    std::uint32_t id = 0;
    // The first delivery writes the files; the measured ones find them unchanged.
    XFile first = ScriptsMessage(id++, bundle);
    client.OnClientBinMessage(first, {});
    ReceiveWholeBundle(client);
    for (auto _ : state) {
        XFile m = ScriptsMessage(id++, bundle);
        client.OnClientBinMessage(m, {});
        ReceiveWholeBundle(client);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(ReapplyUnchangedBundle)->Unit(benchmark::kMillisecond);

void ReadBundleAndFiles(benchmark::State& state) {
    Fixture fixture;
    Client client;
    client.Init(false);
    const XFile bundle = Bundle();
    XFile first = ScriptsMessage(0, bundle);
    client.OnClientBinMessage(first, {});
    // This untimed delivery puts the files on disk for the loop to read.
    ReceiveWholeBundle(client);
    const std::string folder = client.GetTessaryFolder().ToUTF8();
    std::size_t same = 0;
    for (auto _ : state) {
        // A new reader each iteration starts again at the first entry.
        XFile in(bundle.Data());
        for (int i = 0; i < kFiles; ++i) {
            yq::ZmaFile z;
            z.XFileRead(in);
            const std::string rel = in.LoadString();
            const std::string content = in.LoadString();
            std::ifstream f(folder + "/" + rel, std::ios::binary);
            const std::string disk((std::istreambuf_iterator<char>(f)), {});
            // Adds 1 for a match, so 2,000 per iteration when all files agree. A file that cannot
            // be opened reads as empty and adds 0.
            same += disk == content;
        }
        benchmark::DoNotOptimize(same);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(ReadBundleAndFiles)->Unit(benchmark::kMillisecond);

} // namespace
