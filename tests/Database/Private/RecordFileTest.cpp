// The ".yqdb" record file and the diff record store: file bytes, page chains,
// error texts, and crafted files.

#include "Database/Private/DiffRecordStore.h"
#include "Database/Private/PagedRecordFile.h"
#include "DbTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

namespace {

using namespace yq::database;
using yq::test::GetU64;
using yq::test::PageAt;
using yq::test::PutU64;
constexpr std::uint64_t kNone = ~std::uint64_t(0);

std::unique_ptr<PagedRecordFile> MakeFile(const std::string& path) {
    auto f = PagedRecordFile::Create(path, false, DbFileSystem::Get());
    EXPECT_TRUE(f.has_value()) << (f ? "" : f.error());
    return f ? std::move(*f) : nullptr;
}

std::vector<std::uint8_t> Bytes(std::size_t n, int seed = 1) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(i * 31 + seed);
    return v;
}

void Put(RecordStore& s, std::uint64_t id, const std::vector<std::uint8_t>& data) {
    auto w = s.OpenWriter(id);
    ASSERT_TRUE(w->Write(data.data(), data.size()));
    ASSERT_TRUE(w->Close());
}

std::vector<std::uint8_t> Get(RecordStore& s, std::uint64_t id, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    auto r = s.OpenReader(id);
    auto res = r->Read(out.data(), n);
    EXPECT_TRUE(res.has_value()) << (res ? "" : res.error());
    return out;
}

std::string OpenError(const std::string& path) {
    auto f = PagedRecordFile::Open(path, DbFileSystem::Get());
    return f ? std::string("opened") : f.error();
}

TEST(PagedRecordFile, EmptyFileBytes) {
    yq::test::DbTempDir dir;
    MakeFile(dir / "e.yqdb");
    auto b = yq::test::ReadAll(dir / "e.yqdb");
    ASSERT_EQ(b.size(), 4120u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "YQDB");
    EXPECT_EQ(b[4], 1);
    EXPECT_EQ(GetU64(b, 8), 1u);
    EXPECT_EQ(GetU64(b, 16), kNone);
    EXPECT_EQ(GetU64(b, PageAt(0)), 0x8000000000000008ull); // record map, 8 bytes
    EXPECT_EQ(GetU64(b, PageAt(0) + 8), kNone);
    EXPECT_EQ(GetU64(b, PageAt(0) + 16), 0u);
    EXPECT_EQ(OpenError(dir / "e.yqdb"), "opened");
    EXPECT_EQ(PagedRecordFile::Create(dir / "e.yqdb", false, DbFileSystem::Get()).error(),
              "File " + (dir / "e.yqdb") + " already exists");
}

TEST(PagedRecordFile, ChainsAtPageSizeEdgesRoundTrip) {
    yq::test::DbTempDir dir;
    const std::string path = dir / "c.yqdb";
    const std::size_t sizes[] = {0, 1, 4079, 4080, 4081, 8160, 8161, 20000};
    {
        auto f = MakeFile(path);
        for (std::size_t n : sizes) {
            auto id = f->CreateRecord();
            ASSERT_TRUE(id);
            Put(*f, *id, Bytes(n, int(n)));
        }
        // 1 map page + pages per record: max(1, ceil(n / 4080)).
        std::uint64_t pages = 1;
        for (std::size_t n : sizes) pages += std::max<std::size_t>(1, (n + 4079) / 4080);
        EXPECT_EQ(f->GetPageCount(), pages);
    }
    auto f = PagedRecordFile::Open(path, DbFileSystem::Get());
    ASSERT_TRUE(f);
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        EXPECT_EQ(Get(**f, i, sizes[i]), Bytes(sizes[i], int(sizes[i]))) << sizes[i];
    auto b = yq::test::ReadAll(path);
    // The 4081-byte record: head page then a second page holding one byte.
    const std::uint64_t head = 1 + 1 + 1 + 1 + 1; // map, 0, 1, 4079, 4080
    EXPECT_EQ(GetU64(b, PageAt(head)), 0x8000000000000000ull + 4081);
    EXPECT_EQ(GetU64(b, PageAt(head + 1)), head); // back link
}

TEST(PagedRecordFile, ReaderEndAndCloseTexts) {
    yq::test::DbTempDir dir;
    auto f = MakeFile(dir / "r.yqdb");
    auto id = *f->CreateRecord();
    char c = 0;
    auto r = f->OpenReader(id);
    EXPECT_TRUE(r->Read(&c, 0)); // 0 bytes of an empty record: fine, then closed
    EXPECT_EQ(r->Read(&c, 1).error(), "Read past the end of the record");

    Put(*f, id, Bytes(10));
    std::vector<std::uint8_t> buf(11);
    r = f->OpenReader(id);
    EXPECT_EQ(r->Read(buf.data(), 11).error(), "Read past end of the record");
    r = f->OpenReader(id);
    EXPECT_TRUE(r->Read(buf.data(), 10));
    EXPECT_EQ(r->Close().error(), "Read past the end of the record");
    r = f->OpenReader(id);
    EXPECT_TRUE(r->Read(buf.data(), 3));
    EXPECT_TRUE(r->Close());
    EXPECT_EQ(r->Read(buf.data(), 1).error(), "RecordReader closed");

    EXPECT_EQ(f->OpenReader(999)->Read(&c, 1).error(), "Invalid record id");
    auto w = f->OpenWriter(999);
    EXPECT_EQ(w->Write(&c, 1).error(), "Invalid record id");
    w = f->OpenWriter(id);
    EXPECT_TRUE(w->Close());
    EXPECT_EQ(w->Close().error(), "RecordWriter closed");
}

TEST(PagedRecordFile, ShrinkingRewritesFreeTheTail) {
    yq::test::DbTempDir dir;
    const std::string path = dir / "s.yqdb";
    auto f = MakeFile(path);
    auto id = *f->CreateRecord(); // head page 1
    Put(*f, id, Bytes(3 * 4080));  // pages 1, 2, 3
    ASSERT_EQ(f->GetPageCount(), 4u);
    Put(*f, id, Bytes(100));
    EXPECT_EQ(f->GetFirstEmptyPage(), 3u); // the chain's last page first
    EXPECT_EQ(Get(*f, id, 100), Bytes(100));
    Put(*f, id, {});
    EXPECT_EQ(f->GetPageCount(), 4u);
    f.reset();
    auto b = yq::test::ReadAll(path);
    EXPECT_EQ(GetU64(b, PageAt(1)), 0x8000000000000000ull);
    EXPECT_EQ(GetU64(b, PageAt(1) + 8), kNone);
    EXPECT_EQ(GetU64(b, 16), 3u);                 // header: first empty page
    EXPECT_EQ(GetU64(b, PageAt(3) + 8), 2u);      // empty list 3 -> 2
    EXPECT_EQ(GetU64(b, PageAt(2)), 3u);          // 2's link names 3
}

TEST(PagedRecordFile, RemoveReuseAndIdsWithGaps) {
    yq::test::DbTempDir dir;
    const std::string path = dir / "i.yqdb";
    {
        auto f = MakeFile(path);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(f->CreateRecord());
        ASSERT_TRUE(f->RemoveRecord(1));
        EXPECT_EQ(f->RemoveRecord(1).error(), "No such record");
        EXPECT_EQ(f->RemoveRecord(77).error(), "No such record");
        auto id = f->CreateRecord();
        EXPECT_EQ(*id, 3u);             // ids are not handed out again
        EXPECT_EQ(f->GetPageCount(), 4u); // but the freed page is
        EXPECT_TRUE(f->CreateRecordWithId(1));
        EXPECT_EQ(f->CreateRecordWithId(1).error(), "Record already exists");
        EXPECT_TRUE(f->CreateRecordWithId(1000));
        EXPECT_EQ(f->ListRecords(), (std::vector<std::uint64_t>{0, 1, 2, 3, 1000}));
        EXPECT_EQ(f->CreateRecordWithId(std::uint64_t(1) << 40).error(), "Record id too large");
    }
    auto f = PagedRecordFile::Open(path, DbFileSystem::Get());
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)->ListRecords(), (std::vector<std::uint64_t>{0, 1, 2, 3, 1000}));
}

TEST(PagedRecordFile, OpenRefusesBrokenHeaders) {
    yq::test::DbTempDir dir;
    const std::string path = dir / "h.yqdb";
    MakeFile(path);
    const auto good = yq::test::ReadAll(path);
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> edit;
        std::string error;
    };
    const std::string map = "Corrupted .yqdb file (in record Id mapping chain: ";
    const Case cases[] = {
        {"magic", [](auto& b) { b[0] = 'X'; }, "Invalid .yqdb file (wrong magic number)"},
        {"short", [](auto& b) { b.resize(2); }, "Invalid .yqdb file (wrong magic number)"},
        {"version", [](auto& b) { b[4] = 2; },
         "Incompatible verison of .yqdb file (file is version 2, I work with version 1)"},
        {"size+1", [](auto& b) { b.push_back(0); }, "Corrupted .yqdb file (file size doesn't match number of pages)"},
        {"huge count", [](auto& b) { PutU64(b, 8, ~std::uint64_t(0) / 2); },
         "Corrupted .yqdb file (file size doesn't match number of pages)"},
        {"empty ptr", [](auto& b) { PutU64(b, 16, 5); }, "Corrupted .yqdb file (invalid first empty page pointer)"},
        {"map head 0", [](auto& b) {
             PutU64(b, PageAt(0), 0x8000000000000018ull);
             PutU64(b, PageAt(0) + 16, 1);
             PutU64(b, PageAt(0) + 24, 0);
             PutU64(b, PageAt(0) + 32, 0);
         }, map + "invalid head page Id)"},
        {"map count", [](auto& b) { PutU64(b, PageAt(0) + 16, ~std::uint64_t(0)); },
         map + "record count larger than the record)"},
        {"map not head", [](auto& b) { PutU64(b, PageAt(0), 5); }, map + "Corrupted record (corrupted head page pointer))"},
        // A stored size no file of this length can hold sizes nothing downstream.
        {"map size", [](auto& b) { PutU64(b, PageAt(0), 0x8000000000000000ull | (std::uint64_t(1) << 40)); },
         map + "Corrupted record (record size larger than the file))"},
    };
    for (const Case& c : cases) {
        auto b = good;
        c.edit(b);
        yq::test::WriteAll(path, b);
        EXPECT_EQ(OpenError(path), c.error) << c.name;
        EXPECT_EQ(yq::test::ReadAll(path), b) << c.name; // a refused file is not written back
    }
    EXPECT_EQ(OpenError(dir / "missing.yqdb"), "Cannot open " + (dir / "missing.yqdb"));
}

TEST(PagedRecordFile, RecordMapIdsAndHeadsAreChecked) {
    yq::test::DbTempDir dir;
    const std::string path = dir / "m.yqdb";
    {
        auto f = MakeFile(path);
        ASSERT_TRUE(f->CreateRecord());
        ASSERT_TRUE(f->CreateRecord());
    }
    const auto good = yq::test::ReadAll(path);
    const std::string map = "Corrupted .yqdb file (in record Id mapping chain: ";
    // Map: count 2, then (0, 1), (1, 2) at data offsets 8..40.
    auto b = good;
    PutU64(b, PageAt(0) + 16 + 8, std::uint64_t(1) << 60); // an id no file of 3 pages can justify
    yq::test::WriteAll(path, b);
    EXPECT_EQ(OpenError(path), map + "record Id too large for the file)");
    b = good;
    PutU64(b, PageAt(0) + 16 + 32, 1); // both records at page 1
    yq::test::WriteAll(path, b);
    EXPECT_EQ(OpenError(path), map + "two records start at the same page)");
    b = good;
    PutU64(b, PageAt(0) + 16 + 32, 3);
    yq::test::WriteAll(path, b);
    EXPECT_EQ(OpenError(path), map + "invalid head page Id)");
}

TEST(PagedRecordFile, CorruptChainsAreReportedNotFollowed) {
    yq::test::DbTempDir dir;
    const std::string path = dir / "k.yqdb";
    {
        auto f = MakeFile(path);
        auto id = *f->CreateRecord();
        Put(*f, id, Bytes(3 * 4080)); // pages 1 -> 2 -> 3
        auto id2 = *f->CreateRecord(); // page 4
        Put(*f, id2, Bytes(10));
    }
    const auto good = yq::test::ReadAll(path);
    std::vector<std::uint8_t> buf(3 * 4080);
    auto open = [&](auto edit) {
        auto b = good;
        edit(b);
        yq::test::WriteAll(path, b);
        auto f = PagedRecordFile::Open(path, DbFileSystem::Get());
        EXPECT_TRUE(f) << (f ? "" : f.error());
        return f ? std::move(*f) : nullptr;
    };
    // A cycle: page 3 points back to page 2.
    auto f = open([](auto& b) { PutU64(b, PageAt(3) + 8, 2); PutU64(b, PageAt(1), 0x8000000000000000ull + 5 * 4080); });
    std::vector<std::uint8_t> more(5 * 4080);
    EXPECT_EQ(f->OpenReader(0)->Read(more.data(), more.size()).error(), "Corrupted record (corrupted next page pointer)");
    EXPECT_EQ(f->RemoveRecord(0).error(), "Corrupted record (corrupted next page pointer)"); // the loop ends the walk
    // The pages before the loop went onto the empty list, which stays a proper list.
    EXPECT_EQ(f->GetFirstEmptyPage(), 3u);
    EXPECT_EQ(*f->AllocatePage(), 3u);
    EXPECT_EQ(*f->AllocatePage(), 2u);
    EXPECT_EQ(*f->AllocatePage(), 1u);
    EXPECT_EQ(*f->AllocatePage(), 5u); // then the file grows
    f.reset();
    f = open([](auto& b) { PutU64(b, PageAt(2) + 8, 999); });
    EXPECT_EQ(f->OpenReader(0)->Read(buf.data(), buf.size()).error(), "Corrupted record (invalid next page pointer)");
    f.reset();
    f = open([](auto& b) { PutU64(b, PageAt(2) + 8, kNone); });
    EXPECT_EQ(f->OpenReader(0)->Read(buf.data(), buf.size()).error(), "Corrupted record (page chain too short)");
    f.reset();
    // A cyclic empty list: page 2 and 3 free, each naming the other as next.
    f = open([](auto& b) {
        PutU64(b, 16, 2);
        PutU64(b, PageAt(2), kNone);
        PutU64(b, PageAt(2) + 8, 3);
        PutU64(b, PageAt(3), 2);
        PutU64(b, PageAt(3) + 8, 2);
        PutU64(b, PageAt(1) + 8, kNone);
        PutU64(b, PageAt(1), 0x8000000000000000ull + 10);
    });
    auto p = f->AllocatePage();
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, 2u);
    EXPECT_EQ(f->AllocatePage().error(), "Corrupted .yqdb file (corrupted next empty page pointer)");
}

TEST(PagedRecordFile, TemporaryFileVanishesAndTakesAReservedName) {
    yq::test::DbTempDir dir;
    const std::string name = DbFileSystem::Get().TempFileName(dir.Path());
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(name.substr(dir.Path().size() + 1, 8), "korvane_");
    EXPECT_EQ(name.size(), dir.Path().size() + 1 + 8 + 15);
    {
        auto f = PagedRecordFile::Create(name, true, DbFileSystem::Get());
        ASSERT_TRUE(f) << f.error();
        EXPECT_FALSE(DbFileSystem::Get().Exists(name));
        auto id = *(*f)->CreateRecord();
        Put(**f, id, Bytes(9000));
        EXPECT_EQ(Get(**f, id, 9000), Bytes(9000));
    }
    EXPECT_FALSE(DbFileSystem::Get().Exists(name));
}

TEST(DbFile, OpenModesAndReads) {
    yq::test::DbTempDir dir;
    auto& fs = DbFileSystem::Get();
    EXPECT_FALSE(fs.OpenFile(dir / "none", false, false)->IsOpen());
    auto f = fs.OpenFile(dir / "new", true, false);
    ASSERT_TRUE(f->IsOpen());
    EXPECT_TRUE(fs.Exists(dir / "new"));
    EXPECT_TRUE(f->Write("abc", 3));
    EXPECT_EQ(f->Seek(0, 0), 0);
    char b[8];
    EXPECT_FALSE(f->Read(b, 8)); // end of file
    EXPECT_EQ(f->Seek(0, 2), 0);
    EXPECT_EQ(f->Tell(), 3);
    auto g = f->Reopen(DbFile::kOpenExisting);
    ASSERT_TRUE(g->IsOpen());
    EXPECT_TRUE(g->Read(b, 3));
    EXPECT_EQ(std::string(b, 3), "abc");
    DbFile none(nullptr);
    EXPECT_FALSE(none.Reopen(7)->IsOpen());
    EXPECT_FALSE(none.Write("a", 1));
}

// ---- diff store ------------------------------------------------------------------

class DiffStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir / "base.yqdb";
        auto f = MakeFile(path);
        for (std::uint64_t id : {0, 1, 5}) {
            ASSERT_TRUE(f->CreateRecordWithId(id));
            Put(*f, id, Bytes(50, int(id)));
        }
        f.reset();
        before = yq::test::ReadAll(path);
        auto s = DiffRecordStore::Open(path, DbFileSystem::Get());
        ASSERT_TRUE(s) << s.error();
        store = std::move(*s);
    }
    yq::test::DbTempDir dir;
    std::string path;
    std::vector<std::uint8_t> before;
    std::unique_ptr<RecordStore> store;
};

TEST_F(DiffStoreTest, IdsReadsAndRemovalsLeaveTheBaseAlone) {
    EXPECT_EQ(*store->CreateRecord(), 6u);
    EXPECT_EQ(*store->CreateRecord(), 7u);
    EXPECT_EQ(Get(*store, 5, 50), Bytes(50, 5));
    Put(*store, 1, Bytes(10, 9));
    std::vector<std::uint8_t> buf(11);
    EXPECT_EQ(store->OpenReader(1)->Read(buf.data(), 11).error(), "Read past end of the record");
    EXPECT_EQ(Get(*store, 1, 10), Bytes(10, 9));
    EXPECT_TRUE(store->RemoveRecord(0));
    EXPECT_EQ(store->RemoveRecord(0).error(), "No such record");
    EXPECT_EQ(store->OpenReader(0)->Read(buf.data(), 1).error(), "Invalid record id");
    EXPECT_TRUE(store->RemoveRecord(1)); // rewritten: leaves the diff, base copy stays hidden
    EXPECT_EQ(store->OpenReader(1)->Read(buf.data(), 1).error(), "Invalid record id");
    EXPECT_EQ(store->ListRecords(), (std::vector<std::uint64_t>{5, 6, 7}));
    EXPECT_EQ(store->CreateRecordWithId(5).error(), "Record already exists");
    EXPECT_TRUE(store->CreateRecordWithId(0)); // an empty record in the diff
    char c;
    EXPECT_TRUE(store->OpenReader(0)->Read(&c, 0));
    store.reset();
    EXPECT_EQ(yq::test::ReadAll(path), before); // not a byte changed, not even written back
}

TEST_F(DiffStoreTest, NotARecordFileGivesTheBaseError) {
    yq::test::WriteAll(dir / "junk", {1, 2, 3, 4, 5});
    auto s = DiffRecordStore::Open(dir / "junk", DbFileSystem::Get());
    EXPECT_EQ(s.error(), "Invalid .yqdb file (wrong magic number)");
    EXPECT_EQ(DiffRecordStore::Open(dir / "nope", DbFileSystem::Get()).error(), "Cannot open " + (dir / "nope"));
}

} // namespace
