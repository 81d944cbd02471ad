// Fuzz target: a crafted ".yqdb" file goes through the real record file and the
// paged BT storage: open (read-only and writable), every record read, every record
// tried as a storage index whose pages then load, and a few changes that walk the
// empty list and the chains. Failures must be reported, never crash or hang.
//
// The same bytes also drive a writer and read-only opens of a file this target
// builds itself: records rewritten, removed, commits, readers opened and closed, the
// writer closed and opened again. Every reader must read, at any time, the state it
// opened, whole: a record of another state or of another record is a fault.
//
// Each input creates, commits, reopens and removes real files (a reader's lease is a
// lock on an open file, so no buffer can stand in for them). What an input costs is the
// record file's own system calls: a script of 256 steps makes about 2,500 of them
// (every record written is a run of pages, a seek back and its head page; every
// reader's record a seek and a read of each page's words; every commit the map record
// and the root; every clean close a seek and a write for each free page), 2-5 ms
// without the sanitizers. Those calls are what the target is here to drive, so an
// input cannot cost much less; under the sanitizers libFuzzer's own bookkeeping of an
// input's features is the next largest share (about a fifth), and the target runs at
// 60-80 inputs a second on one core. The files live in memory where the machine allows, the
// layer set's temporary record file too (it goes to the system's temporary folder,
// which is pointed at the same memory folder): on a disk, that file's creation and
// last close alone cost 3-9 ms an input.

#include "Database/LayerManager.h"
#include "Database/Private/BtStorage/PagedBtStorage.h"
#include "Database/Private/PagedRecordFile.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace yq::database;

// The scratch files live in memory where the machine has a memory file system: every
// commit of the writer the inputs script syncs the file twice, and the layer set's
// temporary record file is made and dropped every input, which on a disk costs more
// than the input's own work. The temporary folder (TMPDIR, which the layer set's
// temporary files follow) is pointed there too.
const std::string& ScratchPath() {
    static const std::string path = [] {
        for (const char* folder : {"/dev/shm", "/tmp"}) {
            std::string tmpl = std::string(folder) + "/fuzz_yqdb_XXXXXX";
            const int fd = ::mkstemp(tmpl.data());
            if (fd < 0)
                continue;
            ::close(fd);
            ::setenv("TMPDIR", folder, 1);
            return tmpl;
        }
        return std::string("/tmp/fuzz_yqdb_scratch");
    }();
    return path;
}

void Exercise(PagedRecordFile& file, bool writable) {
    static BlockStore shared(std::vector<BlockBytes>{BlockBytes{}, [] {
                                                        BlockBytes b;
                                                        b.fill(0xFF);
                                                        return b;
                                                    }()});
    std::vector<std::uint8_t> buf(1 << 16);
    const auto ids = file.ListRecords();
    for (std::size_t i = 0; i < ids.size() && i < 16; ++i) {
        auto r = file.OpenReader(ids[i]);
        for (int k = 0; k < 8 && r->Read(buf.data(), 4096); ++k) {
        }
        LoadLimiter limiter(1 << 16); // small: pages load and evict
        PagedBtStorage storage(&shared, &file, &limiter);
        auto index = file.OpenReader(ids[i]);
        if (!storage.Load(*index)) continue;
        storage.ForEachPage([&](DbPage* p) {
            LoadLimiter::Handle::Acquire(p, &limiter);
            LoadLimiter::Handle::Release(p, &limiter);
        });
        {
            auto c = storage.CreateReadCursor(0, {0, 0, 0});
            for (int k = 0; k < 64; ++k) {
                c->MoveTo(k % 3, {k - 32, (k * 7) % 64 - 32, (k * 13) % 64 - 32});
                if (const std::uint8_t* d = c->GetReadData()) (void)d[63];
                (void)c->HasBlockOrChildren(false);
            }
            if (writable) {
                bool created;
                c->GetWriteData(created)[0] = 1;
                c->Remove();
            }
        }
        if (writable) {
            auto w = file.OpenWriter(ids[i]);
            (void)storage.Save(*w);
        }
    }
    if (!writable) return;
    for (std::size_t i = 0; i < ids.size() && i < 4; ++i) {
        auto w = file.OpenWriter(ids[i]);
        (void)w->Write(buf.data(), 5000);
        (void)w->Close();
        (void)file.RemoveRecord(ids[i]);
    }
    for (int k = 0; k < 4; ++k) (void)file.CreateRecord();
}

// A record's bytes are shared between the states that hold them: a commit copies the
// map, never the bytes (under the sanitizers' coverage a byte copy or compare costs a
// call a byte, which made the script's own checks most of an input's time).
using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
using State = std::map<std::uint64_t, Bytes>;

// The bytes of a script's write: (k * 13 + salt) mod 256 at byte k, taken from one table
// (13 * 197 is 1 mod 256, so the bytes from salt * 197 on are exactly these).
Bytes PatternBytes(std::size_t size, unsigned salt) {
    static const std::vector<std::uint8_t> table = [] {
        std::vector<std::uint8_t> t(256 + 32 * 700 + 7 * 37);
        for (std::size_t j = 0; j < t.size(); ++j) t[j] = std::uint8_t(j * 13);
        return t;
    }();
    const std::size_t from = (salt * 197u) % 256u;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(size);
    if (size) std::memcpy(bytes->data(), table.data() + from, size);
    return bytes;
}

struct Reader {
    std::unique_ptr<PagedRecordFile> file;
    State state;
};

// A reader that holds its lease reads exactly the state it opened.
void CheckReader(Reader& r) {
    if (!r.file->HoldsLease()) return;
    std::vector<std::uint64_t> ids;
    for (const auto& [id, bytes] : r.state) ids.push_back(id);
    if (r.file->ListRecords() != ids) __builtin_trap();
    std::vector<std::uint8_t> back;
    for (const auto& [id, held] : r.state) {
        const std::vector<std::uint8_t>& bytes = *held;
        auto reader = r.file->OpenReader(id);
        if (reader->GetBytesLeft() != bytes.size()) __builtin_trap();
        back.resize(bytes.size() + 1);
        if (!bytes.empty() && !reader->Read(back.data(), bytes.size())) __builtin_trap();
        if (!bytes.empty() && std::memcmp(back.data(), bytes.data(), bytes.size()) != 0) __builtin_trap();
    }
}

void ReadersBesideAWriter(const uint8_t* data, size_t size) {
    const std::string path = ScratchPath() + ".rw";
    std::remove(path.c_str());
    auto created = PagedRecordFile::Create(path, false, DbFileSystem::Get());
    if (!created) return;
    std::unique_ptr<PagedRecordFile> writer = std::move(*created);
    State live, committed;
    std::vector<Reader> readers;
    // Steps of one script: long enough for commits between readers' opens and closes,
    // each step a few of the record file's system calls. The seed
    // readers-beside-writer-commits reaches in 129 steps what longer scripts did: four
    // readers open at once, each on a state of its own, commits and writer reopens
    // while they hold their leases (15 and 6), records rewritten and removed under them,
    // writes and commits after a reader leaves (when the pages only it held may be
    // taken again), readers closed out of their opening order. A script cut at this
    // length leaves out only repeats of these states: the seed
    // readers-beside-writer-reuse reached its one writer reopen under a reader at step
    // 373, past the cut, where this seed has its first at step 12.
    constexpr std::size_t kMaxReaders = 4, kMaxSteps = 256;
    for (std::size_t i = 0; i < size && i < kMaxSteps; ++i) {
        const unsigned op = data[i] % 8, arg = data[i] / 8;
        const std::uint64_t id = arg % 4;
        if (op <= 2) {
            // Lengths from none to six pages; bytes no other write has.
            Bytes bytes = PatternBytes(std::size_t(arg) * 700 + op * 37, unsigned(i * 7 + id));
            if (!live.count(id) && !writer->CreateRecordWithId(id)) break;
            live[id] = std::make_shared<const std::vector<std::uint8_t>>();
            auto w = writer->OpenWriter(id);
            if (!w->Write(bytes->data(), bytes->size()) || !w->Close()) break;
            live[id] = std::move(bytes);
        } else if (op == 3) {
            if (live.count(id) && !writer->RemoveRecord(id)) break;
            live.erase(id);
        } else if (op == 4) {
            if (!writer->Commit()) break;
            committed = live;
            for (auto& r : readers) CheckReader(r);
        } else if (op == 5 && readers.size() < kMaxReaders) {
            auto f = PagedRecordFile::Open(path, DbFileSystem::Get(), true);
            if (!f) break;
            readers.push_back({std::move(*f), committed});
            CheckReader(readers.back());
        } else if (op == 6 && !readers.empty()) {
            const std::size_t k = arg % readers.size();
            CheckReader(readers[k]);
            readers.erase(readers.begin() + std::ptrdiff_t(k));
        } else if (op == 7) {
            // The close commits; the next writer finds what readers still hold.
            writer.reset();
            committed = live;
            for (auto& r : readers) CheckReader(r);
            auto f = PagedRecordFile::Open(path, DbFileSystem::Get());
            if (!f) break;
            writer = std::move(*f);
        }
    }
    for (auto& r : readers) CheckReader(r);
    readers.clear();
    writer.reset();
    std::remove(path.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReadersBesideAWriter(data, size);
    const std::string& path = ScratchPath();
    for (bool writable : {false, true}) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 0;
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
        auto file = PagedRecordFile::Open(path, DbFileSystem::Get(), !writable);
        if (!file) return 0;
        Exercise(**file, writable);
    }
    // The same bytes as a layer set: header record, layer records, storage indexes.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    if (auto m = LayerManager::LoadFromFile(path, 1 << 16)) {
        for (std::size_t i = 0; i < m->GetLayerSlotCount(); ++i) {
            Layer* l = m->GetLayer(std::int32_t(i));
            if (!l) continue;
            for (std::uint32_t lod = 0; lod < l->GetLodCount(); ++lod)
                for (auto it = l->ReadBtIterator(lod, false); it.IsValid(); it.Next()) (void)it.GetReadData()[0];
        }
    }
    return 0;
}
