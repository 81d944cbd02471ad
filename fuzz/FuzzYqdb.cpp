// Fuzz target: a crafted ".yqdb" file goes through the real record file and the
// paged BT storage: open (read-only and writable), every record read, every record
// tried as a storage index whose pages then load, and a few changes that walk the
// empty list and the chains. Failures must be reported, never crash or hang.

#include "Database/LayerManager.h"
#include "Database/Private/BtStorage/PagedBtStorage.h"
#include "Database/Private/PagedRecordFile.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace yq::database;

const std::string& ScratchPath() {
    static const std::string path = [] {
        char tmpl[] = "/tmp/fuzz_yqdb_XXXXXX";
        const int fd = ::mkstemp(tmpl);
        if (fd >= 0) ::close(fd);
        return std::string(tmpl);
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
