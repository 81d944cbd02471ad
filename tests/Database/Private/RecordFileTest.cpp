// The ".yqdb" record file and the diff record store: file bytes, page chains,
// error texts, and crafted files.

#include "Database/Private/DiffRecordStore.h"
#include "Database/Private/PagedRecordFile.h"
#include "Core/Image/FileOpenFlags.h"
#include "DbTestSupport.h"
#include "support/LongPath.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <set>

namespace {

using namespace yq::database;
using yq::test::GetU64;
using yq::test::MakePathOfLength;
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

// Version 2 bytes: the root's mark word and the record map's head page.
constexpr std::size_t kStateAt = 40;
constexpr std::size_t kMapAt = 48;

// The head page of a record, from the record map of a closed file (one-page map).
std::uint64_t HeadOf(const std::vector<std::uint8_t>& b, std::uint64_t id) {
    const std::size_t map = PageAt(GetU64(b, kMapAt)) + 16;
    const std::uint64_t n = GetU64(b, map);
    for (std::uint64_t i = 0; i < n; ++i)
        if (GetU64(b, map + 8 + 16 * i) == id) return GetU64(b, map + 16 + 16 * i);
    return kNone;
}

// Gathered reads and writes against the file's bytes read whole: parts of any
// lengths (empty ones too), more parts than one system call takes, and reads that meet
// the end of the file inside a part or on a part's edge.
TEST(DbFile, GatheredReadsAndWritesTakeEveryPartInOrder) {
    yq::test::DbTempDir dir;
    struct Case {
        const char* name;
        std::vector<std::size_t> lengths;
        std::size_t fileBytes; // the file's length when read back (shorter: the read meets its end)
    };
    std::vector<std::size_t> many(2500);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = i % 5 == 0 ? 0 : 1 + i * 7 % 37;
    const std::size_t manyBytes = std::accumulate(many.begin(), many.end(), std::size_t(0));
    const Case cases[] = {
        {"one part", {5000}, 5000},
        {"empty parts around and between", {0, 0, 16, 0, 4080, 16, 0, 4080, 0}, 8192},
        {"more parts than a call takes", many, manyBytes},
        {"the end inside a part", {16, 4080, 16, 4080}, 16 + 4080 + 16 + 1000},
        {"the end on a part's edge", {16, 4080, 16, 4080}, 16 + 4080},
        {"the end inside the first part", {4096, 16}, 10},
        {"nothing to read", {16, 4080}, 0},
    };
    int seed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "gathered";
        std::remove(path.c_str());
        auto f = DbFileSystem::Get().OpenFile(path, true, false);
        ASSERT_TRUE(f->IsOpen());
        std::size_t total = 0;
        for (std::size_t n : c.lengths) total += n;
        const auto bytes = Bytes(total, ++seed);
        const std::uint64_t at = 24; // not on a page's edge, as record pages
        std::vector<iovec> parts;
        std::size_t off = 0;
        for (std::size_t n : c.lengths) {
            parts.push_back({const_cast<std::uint8_t*>(bytes.data() + off), n});
            off += n;
        }
        ASSERT_TRUE(f->WriteAt(at, parts.data(), int(parts.size())));
        ASSERT_EQ(f->Flush(), 0);
        const auto whole = yq::test::ReadAll(path);
        ASSERT_EQ(whole.size(), at + total);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), whole.begin() + at));
        // The parts the writer gave are as they were.
        off = 0;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            EXPECT_EQ(parts[k].iov_base, bytes.data() + off);
            EXPECT_EQ(parts[k].iov_len, c.lengths[k]);
            off += c.lengths[k];
        }
        ASSERT_TRUE(f->Truncate(at + c.fileBytes));
        std::vector<std::uint8_t> back(total, 0xEE);
        off = 0;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            parts[k] = {back.data() + off, c.lengths[k]};
            off += c.lengths[k];
        }
        EXPECT_EQ(f->ReadAt(at, parts.data(), int(parts.size())), std::int64_t(c.fileBytes));
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + std::ptrdiff_t(c.fileBytes), back.begin()));
        // Nothing past the end was touched.
        EXPECT_TRUE(std::all_of(back.begin() + std::ptrdiff_t(c.fileBytes), back.end(),
                                [](std::uint8_t b) { return b == 0xEE; }));
    }
}

TEST(PagedRecordFile, EmptyFileBytes) {
    yq::test::DbTempDir dir;
    MakeFile(dir / "e.yqdb");
    auto b = yq::test::ReadAll(dir / "e.yqdb");
    // The root, the record map as created, and the map the close committed; the
    // first map's page is then free.
    ASSERT_EQ(b.size(), 24u + 3 * 4096);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "YQDB");
    EXPECT_EQ(b[4], 2);
    EXPECT_EQ(GetU64(b, 8), 3u);
    EXPECT_EQ(GetU64(b, 16), 1u); // first empty page
    EXPECT_EQ(GetU64(b, PageAt(0)), kNone);
    EXPECT_EQ(GetU64(b, PageAt(0) + 8), kNone);
    EXPECT_EQ(GetU64(b, kStateAt), 0u); // closed cleanly
    EXPECT_EQ(GetU64(b, kMapAt), 2u);
    EXPECT_EQ(GetU64(b, PageAt(2)), 0x8000000000000008ull); // record map, 8 bytes
    EXPECT_EQ(GetU64(b, PageAt(2) + 8), kNone);
    EXPECT_EQ(GetU64(b, PageAt(2) + 16), 0u);
    EXPECT_EQ(GetU64(b, PageAt(1)), kNone); // the empty list: one page
    EXPECT_EQ(GetU64(b, PageAt(1) + 8), kNone);
    EXPECT_EQ(OpenError(dir / "e.yqdb"), "opened");
    EXPECT_EQ(PagedRecordFile::Create(dir / "e.yqdb", false, DbFileSystem::Get()).error(),
              "File " + (dir / "e.yqdb") + " already exists");
}

// Paths of up to 1024 characters are the database's; a longer one is refused and
// leaves no file behind.
TEST(PagedRecordFile, CreateTakesPathsOfUpTo1024CharactersAndLeavesNothingOnFailure) {
    yq::test::DbTempDir dir;
    for (const std::size_t length : {1024u, 1025u}) {
        const std::filesystem::path folder = dir / std::to_string(length).c_str();
        std::filesystem::create_directory(folder);
        const std::string path = MakePathOfLength(folder, length);
        ASSERT_EQ(path.size(), length);
        {
            auto f = PagedRecordFile::Create(path, false, DbFileSystem::Get());
            if (length <= 1024) {
                ASSERT_TRUE(f) << f.error();
                auto id = (*f)->CreateRecord();
                EXPECT_TRUE(id) << id.error();
            } else {
                ASSERT_FALSE(f);
                EXPECT_EQ(f.error(), "Can't write into file");
            }
        }
        EXPECT_EQ(std::filesystem::exists(path), length <= 1024) << length;
        if (length <= 1024) {
            EXPECT_EQ(OpenError(path), "opened");
        }
    }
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
        // Root, map, the empty head pages CreateRecord made (their pages wait for a
        // commit), and the pages of each written record: max(1, ceil(n / 4080)).
        std::uint64_t pages = 2 + std::size(sizes);
        for (std::size_t n : sizes) pages += std::max<std::size_t>(1, (n + 4079) / 4080);
        EXPECT_EQ(f->GetPageCount(), pages);
    }
    auto f = PagedRecordFile::Open(path, DbFileSystem::Get());
    ASSERT_TRUE(f);
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        EXPECT_EQ(Get(**f, i, sizes[i]), Bytes(sizes[i], int(sizes[i]))) << sizes[i];
    auto b = yq::test::ReadAll(path);
    // The 4081-byte record: head page then a second page holding one byte.
    const std::uint64_t head = HeadOf(b, 4);
    ASSERT_LT(head, GetU64(b, 8));
    EXPECT_EQ(GetU64(b, PageAt(head)), 0x8000000000000000ull + 4081);
    const std::uint64_t second = GetU64(b, PageAt(head) + 8);
    ASSERT_LT(second, GetU64(b, 8));
    EXPECT_EQ(GetU64(b, PageAt(second)), head); // back link
    EXPECT_EQ(GetU64(b, PageAt(second) + 8), kNone);
}

// Chains laid out one after another, interleaved with another record's pages, or
// longer than one read call takes, read back in reads of many sizes: the pages a read
// takes in one call are counted only along the chain.
TEST(PagedRecordFile, PageRunsReadBackWhateverTheLayoutAndReadSizes) {
    constexpr std::size_t P = 4080;
    struct Layout {
        const char* name;
        std::size_t bytes;
        std::size_t piece; // each write call's size; the other record gets as much in between
    };
    const Layout layouts[] = {
        {"one run", 40 * P + 5, 40 * P + 5},
        {"longer than a read call takes", 1100 * P + 17, 1100 * P + 17},
        {"interleaved page by page", 12 * P + 100, P},
        {"interleaved by three pages", 20 * P, 3 * P},
        {"interleaved inside pages", 7 * P + 3, 1000},
    };
    const std::vector<std::vector<std::size_t>> readSizes = {
        {0}, {1}, {8, 8, 8}, {P}, {P - 1, 2}, {5000}, {3 * P + 1}, {16, 2 * P, 7}};
    for (const Layout& l : layouts) {
        yq::test::DbTempDir dir;
        const std::string path = dir / "runs.yqdb";
        const auto a = Bytes(l.bytes, 3), b = Bytes(l.bytes, 9);
        {
            auto f = MakeFile(path);
            ASSERT_TRUE(f->CreateRecordWithId(0));
            ASSERT_TRUE(f->CreateRecordWithId(1));
            auto wa = f->OpenWriter(0), wb = f->OpenWriter(1);
            for (std::size_t at = 0; at < l.bytes; at += l.piece) {
                const std::size_t k = std::min(l.piece, l.bytes - at);
                ASSERT_TRUE(wa->Write(a.data() + at, k));
                ASSERT_TRUE(wb->Write(b.data() + at, k));
            }
            ASSERT_TRUE(wa->Close());
            ASSERT_TRUE(wb->Close());
        }
        auto f = PagedRecordFile::Open(path, DbFileSystem::Get(), true);
        ASSERT_TRUE(f) << f.error();
        for (const auto& sizes : readSizes) {
            // The sizes given first, then the rest in one read.
            for (std::uint64_t id : {0, 1}) {
                const auto& want = id == 0 ? a : b;
                std::vector<std::uint8_t> got(want.size(), 0xEE);
                auto r = (*f)->OpenReader(id);
                std::size_t at = 0;
                for (std::size_t n : sizes) {
                    ASSERT_TRUE(r->Read(got.data() + at, n)) << l.name;
                    at += n;
                }
                EXPECT_EQ(r->GetBytesLeft(), want.size() - at) << l.name;
                ASSERT_TRUE(r->Read(got.data() + at, want.size() - at)) << l.name;
                EXPECT_TRUE(got == want) << l.name << ", record " << id << ", first read " << sizes[0];
                EXPECT_EQ(r->Read(got.data(), 1).error(), "Read past the end of the record") << l.name;
            }
        }
    }
}

// Large writes are written from the caller's bytes, small ones through the writer's
// own pages: the file is the same byte for byte whichever way the same records came,
// whatever the calls' sizes, where the pages lie, and where a call starts in a page.
TEST(PagedRecordFile, LargeWritesLeaveTheBytesOfTheSameRecordsWrittenInSmallPieces) {
    constexpr std::size_t P = 4080;
    struct Step {
        std::uint64_t id;
        std::size_t bytes;
    };
    struct Case {
        const char* name;
        // Each step one write call to the record's open writer; every writer is
        // closed at the end of its round.
        std::vector<std::vector<Step>> rounds;
    };
    const Case cases[] = {
        {"one call, longer than a run", {{{0, 1100 * P + 5}}}},
        {"a large call starting inside a page", {{{0, 1000}, {0, 50 * P + 3}, {0, 7}}}},
        {"just large enough", {{{0, 16 * P}}}},
        {"just too small", {{{0, 16 * P - 1}}}},
        {"ending on a page's end", {{{0, 40 * P}, {0, 20 * P}}}},
        {"two records, runs broken by each other", {{{0, 20 * P + 7}, {1, 20 * P + 7}, {0, 33 * P}, {1, 17 * P}}}},
        {"rewrites into freed chains", {{{0, 60 * P + 1}, {1, 30 * P}}, {{0, 45 * P}, {1, 80 * P + 9}}, {{1, 20 * P}}}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> files[2];
        for (int small = 0; small < 2; ++small) {
            yq::test::DbTempDir dir;
            const std::string path = dir / "same.yqdb";
            {
                auto f = MakeFile(path);
                ASSERT_TRUE(f->CreateRecordWithId(0));
                ASSERT_TRUE(f->CreateRecordWithId(1));
                int round = 0;
                for (const auto& steps : c.rounds) {
                    std::unique_ptr<RecordWriter> writers[2];
                    for (const Step& step : steps) {
                        auto& w = writers[step.id];
                        if (!w) w = f->OpenWriter(step.id);
                        const auto bytes = Bytes(step.bytes, int(step.bytes) + round);
                        // Small: pieces that never reach the size written in place.
                        const std::size_t piece = small ? 3 * P + 11 : bytes.size();
                        for (std::size_t at = 0; at < bytes.size(); at += piece)
                            ASSERT_TRUE(w->Write(bytes.data() + at, std::min(piece, bytes.size() - at))) << c.name;
                    }
                    for (auto& w : writers) {
                        if (w) {
                            ASSERT_TRUE(w->Close()) << c.name;
                        }
                    }
                    ++round;
                }
            }
            files[small] = yq::test::ReadAll(path);
        }
        ASSERT_EQ(files[0].size(), files[1].size()) << c.name;
        EXPECT_TRUE(files[0] == files[1]) << c.name;
        // And each record reads back as the calls of its last round wrote it.
        yq::test::DbTempDir dir;
        yq::test::WriteAll(dir / "same.yqdb", files[0]);
        auto f = PagedRecordFile::Open(dir / "same.yqdb", DbFileSystem::Get(), true);
        ASSERT_TRUE(f) << f.error();
        for (std::uint64_t id : {0, 1}) {
            std::vector<std::uint8_t> want;
            for (std::size_t round = 0; round < c.rounds.size(); ++round) {
                std::vector<std::uint8_t> written;
                for (const Step& step : c.rounds[round])
                    if (step.id == id) {
                        const auto bytes = Bytes(step.bytes, int(step.bytes) + int(round));
                        written.insert(written.end(), bytes.begin(), bytes.end());
                    }
                if (std::any_of(c.rounds[round].begin(), c.rounds[round].end(),
                                [&](const Step& s) { return s.id == id; }))
                    want = written;
            }
            EXPECT_TRUE(Get(**f, id, want.size()) == want) << c.name << ", record " << id;
            EXPECT_EQ((*f)->OpenReader(id)->GetBytesLeft(), want.size()) << c.name << ", record " << id;
        }
    }
}

// A record's pages against images built here from the page rules alone: in a new
// file a record's pages follow each other; the head page's first word is the head bit
// plus the length, every other page's first word the page before it; the second word
// the next page (none on the last); then 4080 bytes of the record, the last page's
// rest zeros. The bytes are a sequence with no short period, so a page's data taken
// from anywhere else in the record shows.
TEST(PagedRecordFile, RecordPagesAreTheImagesThePageRulesGive) {
    constexpr std::size_t P = 4080;
    struct Case {
        const char* name;
        std::size_t bytes;
        std::size_t piece; // the size of each write call
    };
    const Case cases[] = {
        {"one call, longer than two runs", 1100 * P + 77, 1100 * P + 77},
        {"one call of whole pages", 40 * P, 40 * P},
        {"large calls starting inside pages", 600 * P + 9, 17 * P + 1001},
        {"small calls", 30 * P + 3, 3 * P + 11},
        {"one page, not full", 100, 100},
        {"empty", 0, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> data(c.bytes);
        std::uint32_t x = 0x9E3779B9u;
        for (auto& b : data) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = std::uint8_t(x >> 24);
        }
        yq::test::DbTempDir dir;
        const std::string path = dir / "ref.yqdb";
        {
            auto f = MakeFile(path);
            ASSERT_TRUE(f->CreateRecordWithId(0));
            auto w = f->OpenWriter(0);
            for (std::size_t at = 0; at < data.size(); at += c.piece)
                ASSERT_TRUE(w->Write(data.data() + at, std::min(c.piece, data.size() - at))) << c.name;
            ASSERT_TRUE(w->Close()) << c.name;
        }
        const auto b = yq::test::ReadAll(path);
        const std::uint64_t head = HeadOf(b, 0);
        const std::size_t pages = std::max<std::size_t>(1, (c.bytes + P - 1) / P);
        ASSERT_LE(PageAt(head + pages), b.size()) << c.name;
        std::vector<std::uint8_t> want(pages * 4096, 0);
        for (std::size_t k = 0; k < pages; ++k) {
            const std::size_t at = k * 4096;
            PutU64(want, at, k == 0 ? 0x8000000000000000ull + c.bytes : head + k - 1);
            PutU64(want, at + 8, k + 1 < pages ? head + k + 1 : kNone);
            const std::size_t from = k * P, n = std::min(P, c.bytes - std::min(c.bytes, from));
            std::copy_n(data.begin() + std::ptrdiff_t(from), n, want.begin() + std::ptrdiff_t(at + 16));
        }
        const std::vector<std::uint8_t> got(b.begin() + std::ptrdiff_t(PageAt(head)),
                                            b.begin() + std::ptrdiff_t(PageAt(head + pages)));
        std::size_t first = 0;
        while (first < got.size() && got[first] == want[first]) ++first;
        EXPECT_EQ(first, got.size()) << c.name << ": first difference in page " << first / 4096 << " at byte "
                                     << first % 4096;
    }
}

// Records rewritten and removed many times in one session free their pages from the
// chains the writers kept: no page is ever handed out twice, and the file reopens
// with every record whole.
TEST(PagedRecordFile, ChainsFreedFromWhatTheWritersKeptAreNeverSharedTwice) {
    yq::test::DbTempDir dir;
    const std::string path = dir / "kept.yqdb";
    std::map<std::uint64_t, std::vector<std::uint8_t>> want;
    {
        auto f = MakeFile(path);
        for (int round = 0; round < 6; ++round) {
            if (round == 4) {
                ASSERT_TRUE(f->CreateRecordWithId(2));
            }
            for (std::uint64_t id = 0; id < 5; ++id) {
                if (round == 0) {
                    ASSERT_TRUE(f->CreateRecordWithId(id));
                }
                want[id] = Bytes((id * 3 + std::size_t(round) * 7) % 11 * 2000, round * 5 + int(id));
                Put(*f, id, want[id]);
            }
            if (round % 2 == 1) {
                ASSERT_TRUE(f->Commit());
            }
            if (round == 3) {
                ASSERT_TRUE(f->RemoveRecord(2));
                want.erase(2);
            }
            for (const auto& [id, bytes] : want) {
                auto r = f->OpenReader(id);
                EXPECT_EQ(r->GetBytesLeft(), bytes.size()) << "round " << round << ", record " << id;
            }
            for (std::uint64_t id : f->ListRecords())
                EXPECT_TRUE(Get(*f, id, want[id].size()) == want[id]) << "round " << round << ", record " << id;
        }
    }
    // Every page of the closed file is the root, a chain's, or on the empty list, and
    // belongs to one of them only.
    const auto b = yq::test::ReadAll(path);
    std::map<std::uint64_t, int> owners;
    const auto walk = [&](std::uint64_t p) {
        for (std::size_t steps = 0; p != kNone && steps < 1000; ++steps) {
            ++owners[p];
            p = GetU64(b, PageAt(p) + 8);
        }
    };
    for (std::uint64_t id = 0; id < 5; ++id) walk(HeadOf(b, id));
    walk(GetU64(b, kMapAt));
    walk(GetU64(b, 16)); // the empty list
    EXPECT_EQ(owners.size() + 1, GetU64(b, 8)); // the root besides
    for (const auto& [page, n] : owners) EXPECT_EQ(n, 1) << "page " << page;
    auto f = PagedRecordFile::Open(path, DbFileSystem::Get());
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ((*f)->ListRecords().size(), want.size());
    for (const auto& [id, bytes] : want) EXPECT_TRUE(Get(**f, id, bytes.size()) == bytes) << "record " << id;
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

TEST(PagedRecordFile, RewritesGoToFreshPagesAndOldPagesWaitForACommit) {
    yq::test::DbTempDir dir;
    const std::string path = dir / "s.yqdb";
    auto f = MakeFile(path);
    auto id = *f->CreateRecord(); // head page 2
    Put(*f, id, Bytes(3 * 4080)); // pages 3, 4, 5; page 2 still belongs to the committed state
    EXPECT_EQ(f->GetPageCount(), 6u);
    EXPECT_EQ(f->GetFirstEmptyPage(), kNone);
    ASSERT_TRUE(f->Commit()); // the map goes to page 6; pages 1 (old map) and 2 are free now
    EXPECT_EQ(f->GetPageCount(), 7u);
    EXPECT_EQ(f->GetFirstEmptyPage(), 2u);
    Put(*f, id, Bytes(100)); // page 2
    EXPECT_EQ(Get(*f, id, 100), Bytes(100));
    ASSERT_TRUE(f->Commit()); // map to page 1; 3, 4, 5 and 6 free, taken in chain order
    EXPECT_EQ(f->GetFirstEmptyPage(), 3u);
    Put(*f, id, Bytes(3 * 4080, 7));
    EXPECT_EQ(f->GetPageCount(), 7u); // no growth: the freed pages took it
    f.reset();
    auto g = PagedRecordFile::Open(path, DbFileSystem::Get());
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(Get(**g, id, 3 * 4080), Bytes(3 * 4080, 7));

    // A temporary file frees the old pages at once: rewrites never grow it past two
    // versions of the record.
    auto t = PagedRecordFile::Create(DbFileSystem::Get().TempFileName(dir.Path()), true, DbFileSystem::Get());
    ASSERT_TRUE(t);
    auto tid = *(*t)->CreateRecord();
    for (int i = 0; i < 10; ++i) Put(**t, tid, Bytes(3 * 4080, i));
    EXPECT_LE((*t)->GetPageCount(), 2u + 2 * 3 + 1);
    EXPECT_EQ(Get(**t, tid, 3 * 4080), Bytes(3 * 4080, 9));
}

TEST(PagedRecordFile, RemoveReuseAndIdsWithGaps) {
    yq::test::DbTempDir dir;
    const std::string path = dir / "i.yqdb";
    {
        auto f = MakeFile(path);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(f->CreateRecord()); // pages 2, 3, 4
        ASSERT_TRUE(f->RemoveRecord(1));
        EXPECT_EQ(f->RemoveRecord(1).error(), "No such record");
        EXPECT_EQ(f->RemoveRecord(77).error(), "No such record");
        ASSERT_TRUE(f->Commit()); // map to page 5, page 3 free
        auto id = f->CreateRecord();
        EXPECT_EQ(*id, 3u);               // ids are not handed out again
        EXPECT_EQ(f->GetPageCount(), 6u); // but the freed page is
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
    const std::size_t m = PageAt(GetU64(good, kMapAt)); // the record map's head page
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> edit;
        std::string error;
    };
    const std::string map = "Corrupted .yqdb file (in record Id mapping chain: ";
    const std::string root = "Corrupted .yqdb file (invalid root page)";
    const Case cases[] = {
        {"magic", [](auto& b) { b[0] = 'X'; }, "Invalid .yqdb file (wrong magic number)"},
        {"short", [](auto& b) { b.resize(2); }, "Invalid .yqdb file (wrong magic number)"},
        {"version", [](auto& b) { b[4] = 3; },
         "Incompatible verison of .yqdb file (file is version 3, I work with version 2)"},
        {"size+1", [](auto& b) { b.push_back(0); }, "Corrupted .yqdb file (file size doesn't match number of pages)"},
        {"size-page", [](auto& b) { b.resize(b.size() - 4096); },
         "Corrupted .yqdb file (file size doesn't match number of pages)"},
        {"huge count", [](auto& b) { PutU64(b, 8, ~std::uint64_t(0) / 2); },
         "Corrupted .yqdb file (file size doesn't match number of pages)"},
        {"empty ptr", [](auto& b) { PutU64(b, 16, 5); }, "Corrupted .yqdb file (invalid first empty page pointer)"},
        {"root link", [](auto& b) { PutU64(b, PageAt(0), 0x8000000000000000ull); }, root},
        {"mark word", [](auto& b) { PutU64(b, kStateAt, 7); }, root},
        {"map head 0", [](auto& b) { PutU64(b, kMapAt, 0); }, root},
        {"map head past the end", [](auto& b) { PutU64(b, kMapAt, 3); }, root},
        {"map pair head 0", [&](auto& b) {
             PutU64(b, m, 0x8000000000000018ull);
             PutU64(b, m + 16, 1);
             PutU64(b, m + 24, 0);
             PutU64(b, m + 32, 0);
         }, map + "invalid head page Id)"},
        {"map count", [&](auto& b) { PutU64(b, m + 16, ~std::uint64_t(0)); },
         map + "record count larger than the record)"},
        {"map not head", [&](auto& b) { PutU64(b, m, 5); }, map + "Corrupted record (corrupted head page pointer))"},
        // A stored size no file of this length can hold sizes nothing downstream.
        {"map size", [&](auto& b) { PutU64(b, m, 0x8000000000000000ull | (std::uint64_t(1) << 40)); },
         map + "Corrupted record (record size larger than the file))"},
        // The empty list is walked when the file is opened for writing.
        {"empty list loop", [](auto& b) { PutU64(b, PageAt(1) + 8, 1); },
         "Corrupted .yqdb file (corrupted next empty page pointer)"},
        {"empty list back link", [](auto& b) { PutU64(b, PageAt(1), 2); },
         "Corrupted .yqdb file (corrupted previous empty page pointer)"},
        {"empty list next", [](auto& b) { PutU64(b, PageAt(1) + 8, 999); },
         "Corrupted .yqdb file (invalid next empty page pointer)"},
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
    const std::size_t m = PageAt(GetU64(good, kMapAt)) + 16;
    const std::string map = "Corrupted .yqdb file (in record Id mapping chain: ";
    // Map: count 2, then (0, head), (1, head) at data offsets 8..40.
    auto b = good;
    PutU64(b, m + 8, std::uint64_t(1) << 60); // an id no file of this size can justify
    yq::test::WriteAll(path, b);
    EXPECT_EQ(OpenError(path), map + "record Id too large for the file)");
    b = good;
    PutU64(b, m + 32, GetU64(good, m + 16)); // both records at one page
    yq::test::WriteAll(path, b);
    EXPECT_EQ(OpenError(path), map + "two records start at the same page)");
    b = good;
    PutU64(b, m + 32, GetU64(good, 8));
    yq::test::WriteAll(path, b);
    EXPECT_EQ(OpenError(path), map + "invalid head page Id)");
    b = good;
    PutU64(b, m + 32, GetU64(good, kMapAt)); // a record on the map's own page
    yq::test::WriteAll(path, b);
    EXPECT_EQ(OpenError(path), map + "invalid head page Id)");
}

// The root names the record map. A map head that names any other page of a real file
// (records whose bytes start with zeros read as an empty map), a map whose length is
// not its count's, or a pair whose head is not a record's first page is refused with
// the file's text, by a writer and a reader alike, and the file is left as it was: a
// writer that opened such a file would drop every record at its next commit.
TEST(PagedRecordFile, ARootThatNamesNoWellFormedMapIsRefused) {
    yq::test::DbTempDir dir;
    const std::string path = dir / "r.yqdb";
    {
        auto f = MakeFile(path);
        for (int i = 0; i < 6; ++i) {
            auto id = f->CreateRecord();
            ASSERT_TRUE(id);
            // Zeros first, as voxel records often start; records 2 and 4 span pages.
            std::vector<std::uint8_t> data(i % 2 == 0 ? 9000 : 100, 0);
            for (std::size_t k = 16; k < data.size(); ++k) data[k] = std::uint8_t(k * 7 + i);
            Put(*f, *id, data);
        }
        ASSERT_TRUE(f->RemoveRecord(5)); // its page is free
        ASSERT_TRUE(f->Commit());
    }
    const auto good = yq::test::ReadAll(path);
    const std::uint64_t pages = GetU64(good, 8);
    const std::uint64_t mapHead = GetU64(good, kMapAt);
    ASSERT_EQ(OpenError(path), "opened");
    ASSERT_EQ(yq::test::ReadAll(path), good);
    const std::string map = "Corrupted .yqdb file (in record Id mapping chain: ";
    const auto refused = [&](const std::vector<std::uint8_t>& b, const std::string& what) {
        yq::test::WriteAll(path, b);
        const std::string error = OpenError(path);
        EXPECT_EQ(error.rfind("Corrupted .yqdb file (", 0), 0u) << what << ": " << error;
        auto reader = PagedRecordFile::Open(path, DbFileSystem::Get(), true);
        EXPECT_FALSE(reader.has_value()) << what;
        if (!reader) {
            EXPECT_EQ(reader.error(), error) << what;
        }
        EXPECT_EQ(yq::test::ReadAll(path), b) << what;
    };
    // Every other page as the map's head, and every single flipped bit of the word.
    for (std::uint64_t p = 0; p < pages + 2; ++p) {
        if (p == mapHead) continue;
        auto b = good;
        PutU64(b, kMapAt, p);
        refused(b, "map head page " + std::to_string(p));
    }
    for (int bit = 0; bit < 64; ++bit) {
        auto b = good;
        PutU64(b, kMapAt, mapHead ^ (std::uint64_t(1) << bit));
        refused(b, "map head bit " + std::to_string(bit));
    }
    const std::size_t m = PageAt(mapHead);
    const std::uint64_t n = GetU64(good, m + 16);
    ASSERT_EQ(n, 5u);
    ASSERT_EQ(GetU64(good, m), 0x8000000000000000ull + 8 + 16 * n);
    // The map's length: a pair's worth longer, one byte longer, one pair shorter.
    for (const std::uint64_t length : {8 + 16 * (n + 1), 8 + 16 * n + 1, 8 + 16 * (n - 1)}) {
        auto b = good;
        PutU64(b, m, 0x8000000000000000ull + length);
        refused(b, "map length " + std::to_string(length));
    }
    {
        auto b = good;
        PutU64(b, m, 0x8000000000000000ull + 8 + 16 * (n + 1));
        yq::test::WriteAll(path, b);
        EXPECT_EQ(OpenError(path), map + "record count smaller than the record)");
    }
    // A pair's head on the second page of a record, on the free page, on the root.
    std::set<std::uint64_t> heads;
    for (std::uint64_t i = 0; i < n; ++i) heads.insert(GetU64(good, m + 16 + 8 + 16 * i + 8));
    for (std::uint64_t p = 1; p < pages; ++p) {
        if (heads.count(p) || p == mapHead) continue;
        auto b = good;
        PutU64(b, m + 16 + 8 + 8, p); // the first pair's head
        yq::test::WriteAll(path, b);
        EXPECT_EQ(OpenError(path), map + "invalid head page Id)") << "pair head page " << p;
        EXPECT_EQ(yq::test::ReadAll(path), b) << p;
    }
    yq::test::WriteAll(path, good);
    auto f = PagedRecordFile::Open(path, DbFileSystem::Get());
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ((*f)->ListRecords(), (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
}

TEST(PagedRecordFile, CorruptChainsAreReportedNotFollowed) {
    yq::test::DbTempDir dir;
    const std::string path = dir / "k.yqdb";
    {
        auto f = MakeFile(path);
        auto id = *f->CreateRecord();
        Put(*f, id, Bytes(3 * 4080));
        auto id2 = *f->CreateRecord();
        Put(*f, id2, Bytes(10));
    }
    const auto good = yq::test::ReadAll(path);
    const std::uint64_t h = HeadOf(good, 0);
    const std::uint64_t p2 = GetU64(good, PageAt(h) + 8);
    const std::uint64_t p3 = GetU64(good, PageAt(p2) + 8);
    std::vector<std::uint8_t> buf(3 * 4080);
    auto open = [&](auto edit) {
        auto b = good;
        edit(b);
        yq::test::WriteAll(path, b);
        auto f = PagedRecordFile::Open(path, DbFileSystem::Get());
        EXPECT_TRUE(f) << (f ? "" : f.error());
        return f ? std::move(*f) : nullptr;
    };
    // A cycle: the third page points back to the second.
    auto f = open([&](auto& b) {
        PutU64(b, PageAt(p3) + 8, p2);
        PutU64(b, PageAt(h), 0x8000000000000000ull + 5 * 4080);
    });
    std::vector<std::uint8_t> more(5 * 4080);
    EXPECT_EQ(f->OpenReader(0)->Read(more.data(), more.size()).error(), "Corrupted record (corrupted next page pointer)");
    // The walk stops at the loop; the record is gone and its pages are never handed out.
    EXPECT_EQ(f->RemoveRecord(0).error(), "Corrupted record (corrupted next page pointer)");
    EXPECT_EQ(f->ListRecords(), (std::vector<std::uint64_t>{1}));
    ASSERT_TRUE(f->Commit());
    for (int i = 0; i < 4; ++i) {
        auto p = f->AllocatePage();
        ASSERT_TRUE(p);
        EXPECT_TRUE(*p != h && *p != p2 && *p != p3) << *p;
    }
    f.reset();
    f = open([&](auto& b) { PutU64(b, PageAt(p2) + 8, 999); });
    EXPECT_EQ(f->OpenReader(0)->Read(buf.data(), buf.size()).error(), "Corrupted record (invalid next page pointer)");
    f.reset();
    f = open([&](auto& b) { PutU64(b, PageAt(p2) + 8, kNone); });
    EXPECT_EQ(f->OpenReader(0)->Read(buf.data(), buf.size()).error(), "Corrupted record (page chain too short)");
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

// ---- version 1 files --------------------------------------------------------------

// A version 1 file as its writers left it: page 0 heads the record map, each record
// one page here.
std::vector<std::uint8_t> FirstVersionFile(const std::vector<std::pair<std::uint64_t, std::string>>& records) {
    const std::size_t pages = 1 + records.size();
    std::vector<std::uint8_t> b(PageAt(pages), 0);
    std::memcpy(b.data(), "YQDB", 4);
    b[4] = 1;
    PutU64(b, 8, pages);
    PutU64(b, 16, kNone);
    PutU64(b, PageAt(0), 0x8000000000000000ull + 8 + 16 * records.size());
    PutU64(b, PageAt(0) + 8, kNone);
    PutU64(b, PageAt(0) + 16, records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        PutU64(b, PageAt(0) + 24 + 16 * i, records[i].first);
        PutU64(b, PageAt(0) + 32 + 16 * i, i + 1);
        PutU64(b, PageAt(i + 1), 0x8000000000000000ull + records[i].second.size());
        PutU64(b, PageAt(i + 1) + 8, kNone);
        std::memcpy(b.data() + PageAt(i + 1) + 16, records[i].second.data(), records[i].second.size());
    }
    return b;
}

std::string Text(RecordStore& s, std::uint64_t id) {
    auto r = s.OpenReader(id);
    std::string out(r->GetBytesLeft(), '\0');
    if (!out.empty() && !r->Read(out.data(), out.size())) return "<unreadable>";
    return out;
}

TEST(PagedRecordFile, FirstVersionFilesReadAsBeforeAndConvertForWriting) {
    yq::test::DbTempDir dir;
    const std::string path = dir / "v1.yqdb";
    const auto v1 = FirstVersionFile({{0, "header"}, {3, "layer three"}});
    yq::test::WriteAll(path, v1);
    {
        auto f = PagedRecordFile::Open(path, DbFileSystem::Get(), true);
        ASSERT_TRUE(f) << f.error();
        EXPECT_EQ((*f)->GetVersion(), 1u);
        EXPECT_EQ((*f)->ListRecords(), (std::vector<std::uint64_t>{0, 3}));
        EXPECT_EQ(Text(**f, 3), "layer three");
    }
    {
        auto d = DiffRecordStore::Open(path, DbFileSystem::Get());
        ASSERT_TRUE(d) << d.error();
        EXPECT_EQ(Text(**d, 0), "header");
    }
    EXPECT_EQ(yq::test::ReadAll(path), v1); // reading changes nothing
    // A version 1 file whose writer died still shows it by its size, and stays refused.
    auto torn = v1;
    PutU64(torn, 8, 2);
    yq::test::WriteAll(path, torn);
    EXPECT_EQ(OpenError(path), "Corrupted .yqdb file (file size doesn't match number of pages)");
    yq::test::WriteAll(path, v1);
    {
        auto f = PagedRecordFile::Open(path, DbFileSystem::Get());
        ASSERT_TRUE(f) << f.error();
        EXPECT_EQ((*f)->GetVersion(), 2u);
        EXPECT_EQ(Text(**f, 0), "header");
        EXPECT_EQ(Text(**f, 3), "layer three");
        Put(**f, 3, Bytes(5000));
    }
    auto b = yq::test::ReadAll(path);
    EXPECT_EQ(b[4], 2);
    EXPECT_EQ(std::filesystem::directory_iterator(dir.Path())->path().string(), path); // no copy left over
    auto f = PagedRecordFile::Open(path, DbFileSystem::Get(), true);
    ASSERT_TRUE(f);
    EXPECT_EQ(Get(**f, 3, 5000), Bytes(5000));
}

// Crafted version 1 files: the reading open and the converting open refuse a lying
// header or record map with the file's text and never size anything by the lie.
TEST(PagedRecordFile, CraftedFirstVersionFilesAreRefusedByBothOpens) {
    yq::test::DbTempDir dir;
    const std::string path = dir / "c1.yqdb";
    const auto good = FirstVersionFile({{0, "header"}, {1, std::string(100, 'x')}});
    // Page 0 holds the map, pages 1 and 2 one record each.
    const std::string map = "Corrupted .yqdb file (in record Id mapping chain: ";
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> edit;
        std::string openError; // of both opens; empty: the open succeeds
    };
    const Case cases[] = {
        {"map count huge", [](auto& b) { PutU64(b, PageAt(0) + 16, ~std::uint64_t(0)); }, "*map"},
        {"map count one more", [](auto& b) { PutU64(b, PageAt(0) + 16, 3); }, "*map"},
        {"pair id huge", [](auto& b) { PutU64(b, PageAt(0) + 24, std::uint64_t(1) << 60); }, "*map"},
        {"pair head 0", [](auto& b) { PutU64(b, PageAt(0) + 32, 0); }, "*head"},
        {"pair head past the end", [](auto& b) { PutU64(b, PageAt(0) + 32, 3); }, "*head"},
        {"two at one page", [](auto& b) { PutU64(b, PageAt(0) + 48, 1); }, "*same"},
        {"first empty past the end", [](auto& b) { PutU64(b, 16, 3); },
         "Corrupted .yqdb file (invalid first empty page pointer)"},
        {"page count huge", [](auto& b) { PutU64(b, 8, ~std::uint64_t(0) >> 4); },
         "Corrupted .yqdb file (file size doesn't match number of pages)"},
        {"map length huge", [](auto& b) { PutU64(b, PageAt(0), 0xFFFFFFFFFFFFFFFEull); }, "*map"},
        {"version 7", [](auto& b) { b[4] = 7; },
         "Incompatible verison of .yqdb file (file is version 7, I work with version 2)"},
    };
    for (const Case& c : cases) {
        auto b = good;
        c.edit(b);
        for (const bool readOnly : {true, false}) {
            yq::test::WriteAll(path, b);
            auto f = PagedRecordFile::Open(path, DbFileSystem::Get(), readOnly);
            ASSERT_FALSE(f.has_value()) << c.name << (readOnly ? " (reading)" : " (writing)");
            const std::string e = f.error();
            if (c.openError == "*map" || c.openError == "*head" || c.openError == "*same") {
                EXPECT_NE(e.find(map), std::string::npos) << c.name << ": " << e;
                if (c.openError == "*head") {
                    EXPECT_NE(e.find("invalid head page Id)"), std::string::npos) << e;
                }
                if (c.openError == "*same") {
                    EXPECT_NE(e.find("two records start at the same page)"), std::string::npos) << e;
                }
            } else {
                EXPECT_NE(e.find(c.openError), std::string::npos) << c.name << ": " << e;
            }
            EXPECT_EQ(yq::test::ReadAll(path), b) << c.name;
        }
    }
    // Chains are checked when read: a record whose head claims more bytes than the file
    // holds, and a chain that loops, read with the chain texts; the converting open
    // refuses the file and leaves it as it was.
    struct Chain {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> edit;
        std::string readError;
    };
    const Chain chains[] = {
        {"length huge", [](auto& b) { PutU64(b, PageAt(2), 0x8000000000000000ull + (std::uint64_t(1) << 61)); },
         "Corrupted record ("},
        {"chain loops", [](auto& b) {
             PutU64(b, PageAt(2), 0x8000000000000000ull + 3 * 4080);
             PutU64(b, PageAt(2) + 8, 2);
         }, "Corrupted record (corrupted next page pointer)"},
        {"chain too short", [](auto& b) { PutU64(b, PageAt(2), 0x8000000000000000ull + 2 * 4080); },
         "Corrupted record (page chain too short)"},
    };
    for (const Chain& c : chains) {
        auto b = good;
        c.edit(b);
        yq::test::WriteAll(path, b);
        {
            auto f = PagedRecordFile::Open(path, DbFileSystem::Get(), true);
            ASSERT_TRUE(f) << c.name << ": " << f.error();
            auto r = (*f)->OpenReader(1);
            std::vector<std::uint8_t> buf(3 * 4080);
            auto got = r->Read(buf.data(), buf.size());
            ASSERT_FALSE(got.has_value()) << c.name;
            EXPECT_EQ(got.error().rfind(c.readError, 0), 0u) << c.name << ": " << got.error();
        }
        auto w = PagedRecordFile::Open(path, DbFileSystem::Get());
        EXPECT_FALSE(w.has_value()) << c.name << ": converted, record 1 now holds "
                                    << (w ? (*w)->OpenReader(1)->GetBytesLeft() : 0) << " bytes";
        if (!w) {
            EXPECT_EQ(w.error().rfind("Cannot convert " + path + " to version 2: Corrupted record (", 0), 0u)
                << c.name << ": " << w.error();
        }
        w = Unexpected(std::string());
        EXPECT_EQ(yq::test::ReadAll(path), b) << c.name << ": the file was replaced";
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << c.name;
    }
}

// ---- crashes, full disks, second writers --------------------------------------------

// Database files whose every write and flush to the disk is a point where a test can
// kill the process.
class PointFile : public DbFile {
public:
    explicit PointFile(FILE* f) : DbFile(f) {}
    bool Write(const void* data, std::uint64_t count) override {
        yq::test::KilledChild::Point();
        return DbFile::Write(data, count);
    }
    bool WriteAt(std::uint64_t offset, const iovec* parts, int count) override {
        yq::test::KilledChild::Point();
        return DbFile::WriteAt(offset, parts, count);
    }
    bool Sync() override {
        yq::test::KilledChild::Point();
        return DbFile::Sync();
    }
    std::unique_ptr<DbFile> Reopen(std::uint32_t mode) override {
        if (Stream()) std::fflush(Stream());
        return std::make_unique<PointFile>(Stream() ? yq::ReopenFileByMode(Stream(), mode) : nullptr);
    }
};

class PointFileSystem : public DbFileSystem {
public:
    std::unique_ptr<DbFile> OpenFile(const std::string& path, bool create, bool temporary) override {
        const std::uint32_t mode = DbFile::kOpenExisting + (create ? 8 : 0) + (temporary ? DbFile::kTemporaryBit : 0);
        return std::make_unique<PointFile>(yq::OpenFileByMode(yq::FilePath::FromUtf8(path), mode));
    }
};

// Record contents of one state of the test file.
using Contents = std::map<std::uint64_t, std::vector<std::uint8_t>>;

Contents ReadContents(RecordStore& s) {
    Contents c;
    for (std::uint64_t id : s.ListRecords()) {
        auto r = s.OpenReader(id);
        std::vector<std::uint8_t> bytes(r->GetBytesLeft());
        if (!bytes.empty() && !r->Read(bytes.data(), bytes.size())) bytes = {0xEE}; // unreadable: matches nothing
        c[id] = std::move(bytes);
    }
    return c;
}

class RecordFileCrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir / "crash.yqdb";
        auto f = MakeFile(path);
        for (std::uint64_t id = 0; id < 3; ++id) {
            ASSERT_TRUE(f->CreateRecordWithId(id));
            Put(*f, id, before[id]);
        }
        f.reset();
        original = yq::test::ReadAll(path);
        // The work of the child: a batch of changes, a commit, then more changes and
        // a clean close.
        committed = before;
        committed[0] = Bytes(5 * 4080 + 7, 50);
        committed.erase(1);
        committed[2] = Bytes(2 * 4080, 52);
        committed[3] = Bytes(9000, 53);
        after = committed;
        after[0] = Bytes(100, 60);
        after[4] = {};
    }
    int Work(DbFileSystem& fs) {
        auto f = PagedRecordFile::Open(path, fs);
        if (!f) return 10;
        PagedRecordFile& file = **f;
        auto put = [&](std::uint64_t id, const std::vector<std::uint8_t>& bytes) {
            auto w = file.OpenWriter(id);
            return w->Write(bytes.data(), bytes.size()) && w->Close();
        };
        if (!put(0, committed[0]) || !file.RemoveRecord(1) || !file.CreateRecordWithId(3) || !put(3, committed[3]) ||
            !put(2, committed[2]) || !file.Commit())
            return 11;
        if (!put(0, after[0]) || !file.CreateRecordWithId(4)) return 12;
        return 0;
    }
    // The state a reopened file shows; names the mixture when it is none of the three.
    std::string StateOf(bool readOnly) {
        auto f = PagedRecordFile::Open(path, DbFileSystem::Get(), readOnly);
        if (!f) return "refused: " + f.error();
        const Contents c = ReadContents(**f);
        return c == before ? "before" : c == committed ? "committed" : c == after ? "after" : "a mixture";
    }

    yq::test::DbTempDir dir;
    std::string path;
    Contents before{{0, Bytes(3 * 4080, 1)}, {1, Bytes(100, 2)}, {2, Bytes(10, 3)}};
    Contents committed, after;
    std::vector<std::uint8_t> original;
};

TEST_F(RecordFileCrashTest, AWriterKilledAtAnyPointLeavesAWholeState) {
    PointFileSystem fs;
    std::uint64_t points = 0;
    {
        yq::test::KilledChild child(0, [&] { return Work(fs); });
        ASSERT_FALSE(child.Run());
        ASSERT_EQ(child.ExitCode(), 0);
        points = child.Passed();
        EXPECT_EQ(StateOf(true), "after");
    }
    ASSERT_GT(points, 20u);
    std::set<std::string> seen;
    for (std::uint64_t k = 1; k <= points; ++k) {
        yq::test::WriteAll(path, original);
        yq::test::KilledChild child(k, [&] { return Work(fs); });
        ASSERT_TRUE(child.Run()) << k;
        // A reader sees the last committed state, and so does the writer that recovers.
        const std::string read = StateOf(true);
        const std::string recovered = StateOf(false);
        EXPECT_TRUE(read == "before" || read == "committed" || read == "after") << "kill point " << k << ": " << read;
        EXPECT_EQ(recovered, read) << "kill point " << k;
        // The recovered file is clean and takes new writes.
        {
            auto f = PagedRecordFile::Open(path, DbFileSystem::Get());
            ASSERT_TRUE(f) << f.error();
            auto id = (*f)->CreateRecord();
            ASSERT_TRUE(id);
            Put(**f, *id, Bytes(3 * 4080, 99));
        }
        auto f = PagedRecordFile::Open(path, DbFileSystem::Get(), true);
        ASSERT_TRUE(f) << f.error();
        EXPECT_EQ(yq::test::ReadAll(path)[40], 0) << "kill point " << k; // closed cleanly
        seen.insert(read);
    }
    // The kill points cover the time before the commit and after it.
    EXPECT_TRUE(seen.count("before"));
    EXPECT_TRUE(seen.count("committed"));
}

TEST_F(RecordFileCrashTest, AFullDiskFailsTheWriteAndKeepsTheOldRecord) {
    // The child may grow the file by this many bytes before writes fail (EFBIG, with
    // SIGXFSZ ignored): the failure lands at different steps of the rewrite.
    const std::uint64_t rooms[] = {0, 4096, 3 * 4096, 6 * 4096};
    for (std::uint64_t room : rooms) {
        yq::test::WriteAll(path, original);
        yq::test::KilledChild child(0, [&] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{original.size() + room, original.size() + room};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 20;
            auto f = PagedRecordFile::Open(path, DbFileSystem::Get());
            if (!f) return 21;
            const auto big = Bytes(40 * 4080, 70);
            auto w = (*f)->OpenWriter(0);
            const bool failed = !(w->Write(big.data(), big.size()) && w->Close());
            // The record the failed write was replacing is whole in this process.
            if (!failed) return 22;
            if (ReadContents(**f) != before) return 23;
            return 0;
        });
        ASSERT_FALSE(child.Run());
        EXPECT_EQ(child.ExitCode(), 0) << "room " << room;
        EXPECT_EQ(StateOf(false), "before") << "room " << room;
    }
}

TEST_F(RecordFileCrashTest, ASecondWriterIsRefusedWhileTheFirstKeepsWorking) {
    // The child opens the file for writing, rewrites a record, stops at its point
    // while it holds the file, then commits a second change and closes.
    yq::test::KilledChild child(1, [&] {
        auto f = PagedRecordFile::Open(path, DbFileSystem::Get());
        if (!f) return 30;
        auto w = (*f)->OpenWriter(2);
        const auto first = Bytes(500, 80);
        if (!w->Write(first.data(), first.size()) || !w->Close() || !(*f)->Commit()) return 31;
        yq::test::KilledChild::Point();
        w = (*f)->OpenWriter(1);
        const auto second = Bytes(7000, 81);
        return w->Write(second.data(), second.size()) && w->Close() ? 0 : 32;
    });
    ASSERT_TRUE(child.ReachedPoint());
    const std::string refused = "Cannot open " + path + " for writing: another process is writing it";
    EXPECT_EQ(OpenError(path), refused);
    EXPECT_EQ(OpenError(path), refused); // and again: the refusal changed nothing
    // A reader sees the last committed state.
    {
        auto f = PagedRecordFile::Open(path, DbFileSystem::Get(), true);
        ASSERT_TRUE(f) << f.error();
        EXPECT_EQ(Get(**f, 2, 500), Bytes(500, 80));
        EXPECT_EQ(Get(**f, 1, 100), Bytes(100, 2));
    }
    child.Resume();
    EXPECT_EQ(child.ExitCode(), 0);
    auto f = PagedRecordFile::Open(path, DbFileSystem::Get());
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(Get(**f, 2, 500), Bytes(500, 80));
    EXPECT_EQ(Get(**f, 1, 7000), Bytes(7000, 81));
    // Within one process too: a second open for writing of the same file is refused.
    EXPECT_EQ(OpenError(path), refused);
}

// ---- readers beside a committing writer ------------------------------------------

// Record id's bytes in generation gen: the id and the generation, then bytes that
// differ from every other record and generation. Lengths change from generation to
// generation (one to three pages), so chains of different records take each other's
// pages when pages are reused.
std::vector<std::uint8_t> GenerationBytes(std::uint64_t id, std::uint64_t gen) {
    const std::size_t n = 16 + std::size_t((gen * 7 + id * 3) % 5) * 3000 + std::size_t(id);
    std::vector<std::uint8_t> v(n);
    std::memcpy(v.data(), &id, 8);
    std::memcpy(v.data() + 8, &gen, 8);
    for (std::size_t i = 16; i < n; ++i)
        v[i] = std::uint8_t((i * 131) ^ (id * 29) ^ (gen * 7) ^ (gen >> 8) ^ (i >> 8));
    return v;
}

bool PutGeneration(RecordStore& s, std::uint64_t records, std::uint64_t gen) {
    for (std::uint64_t id = 0; id < records; ++id) {
        const auto bytes = GenerationBytes(id, gen);
        auto w = s.OpenWriter(id);
        if (!w->Write(bytes.data(), bytes.size()) || !w->Close()) return false;
    }
    return true;
}

// What one open of the file read: one whole generation, an error, or a mixture.
struct OpenVerdict {
    enum Kind { Whole, Error, Mixture } kind = Error;
    std::uint64_t generation = 0;
    std::string what;
};

// Reads every record of one open and checks each against the bytes its generation
// holds, and all of them against the generation of the first.
OpenVerdict ReadGenerationOf(PagedRecordFile& f, std::uint64_t records) {
    std::uint64_t gen = 0;
    for (std::uint64_t id = 0; id < records; ++id) {
        auto r = f.OpenReader(id);
        std::vector<std::uint8_t> bytes(std::max<std::uint64_t>(r->GetBytesLeft(), 1));
        if (auto res = r->Read(bytes.data(), bytes.size()); !res)
            return {OpenVerdict::Error, 0, "record " + std::to_string(id) + ": " + res.error()};
        std::uint64_t storedId = kNone, storedGen = kNone;
        if (bytes.size() >= 16) {
            std::memcpy(&storedId, bytes.data(), 8);
            std::memcpy(&storedGen, bytes.data() + 8, 8);
        }
        if (id == 0) gen = storedGen;
        if (storedId != id || storedGen != gen || bytes != GenerationBytes(id, gen))
            return {OpenVerdict::Mixture, gen,
                    "record " + std::to_string(id) + " holds id " + std::to_string(storedId) + ", generation " +
                        std::to_string(storedGen) + " where record 0 is of generation " + std::to_string(gen)};
    }
    return {OpenVerdict::Whole, gen, ""};
}

OpenVerdict ReadGeneration(const std::string& path, std::uint64_t records) {
    auto f = PagedRecordFile::Open(path, DbFileSystem::Get(), true);
    if (!f) return {OpenVerdict::Error, 0, f.error()};
    return ReadGenerationOf(**f, records);
}

// Counters shared by a parent and the children it forks.
template <class T>
class SharedWords {
public:
    SharedWords() {
        void* m = ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::runtime_error("mmap failed");
        words = new (m) T();
    }
    ~SharedWords() { ::munmap(words, sizeof(T)); }
    T* operator->() const { return words; }

private:
    T* words;
};

TEST(PagedRecordFileReaders, AReaderProcessBesideACommittingWriterProcessReadsWholeCommittedStates) {
    // A writer process rewrites six records and commits, again and again, while this
    // process opens the file read-only, again and again, and reads them all. The
    // writer stops after a count of commits, and not before the reader opened the
    // file a count of times: every open overlaps the writer's work.
    constexpr std::uint64_t kRecords = 6, kCommits = 300, kMinOpens = 300;
    yq::test::DbTempDir dir;
    const std::string path = dir / "readers.yqdb";
    {
        auto f = MakeFile(path);
        for (std::uint64_t id = 0; id < kRecords; ++id) ASSERT_TRUE(f->CreateRecordWithId(id));
        ASSERT_TRUE(PutGeneration(*f, kRecords, 0));
    }
    struct Progress {
        std::atomic<std::uint64_t> opens{0};
        std::atomic<std::uint64_t> committed{0};
        std::atomic<bool> done{false};
    };
    SharedWords<Progress> progress;
    yq::test::KilledChild writer(0, [&] {
        int code = 0;
        {
            auto f = PagedRecordFile::Open(path, DbFileSystem::Get());
            if (!f) code = 40;
            // A bound only a stuck reader reaches.
            for (std::uint64_t gen = 1; code == 0 && gen <= 100 * kCommits; ++gen) {
                if (gen > kCommits && progress->opens.load() >= kMinOpens) break;
                if (!PutGeneration(**f, kRecords, gen)) code = 41;
                else if (!(*f)->Commit()) code = 42;
                else progress->committed.store(gen);
            }
        }
        progress->done.store(true);
        return code;
    });
    std::uint64_t whole = 0, lastGen = 0, opens = 0, failed = 0, mixed = 0;
    // The first few of each, to show.
    std::vector<std::string> errors, mixtures, backwards;
    while (!progress->done.load()) {
        // The committed generation before the open: the open cannot show an older one.
        const std::uint64_t floor = progress->committed.load();
        const OpenVerdict v = ReadGeneration(path, kRecords);
        progress->opens.store(++opens);
        if (v.kind == OpenVerdict::Error && ++failed <= 5) errors.push_back(v.what);
        if (v.kind == OpenVerdict::Mixture && ++mixed <= 5) mixtures.push_back(v.what);
        if (v.kind != OpenVerdict::Whole) continue;
        ++whole;
        if ((v.generation < lastGen || v.generation < floor) && backwards.size() < 5)
            backwards.push_back(std::to_string(v.generation) + " after " + std::to_string(std::max(lastGen, floor)));
        lastGen = std::max(lastGen, v.generation);
    }
    writer.Finish();
    ASSERT_EQ(writer.ExitCode(), 0);
    EXPECT_EQ(mixed, 0u) << "of " << opens << " opens, the first mixed one: " << mixtures.front();
    // With leases no read fails either: the state an open shows stays whole.
    EXPECT_EQ(failed, 0u) << "of " << opens << " opens, the first failed one: " << errors.front();
    EXPECT_TRUE(backwards.empty()) << "an open went back: " << backwards.front();
    EXPECT_GE(opens, kMinOpens);
    EXPECT_GT(whole, 0u);
    // Whatever the reader held when the writer closed, the file ends in the writer's
    // last generation, and a writer that opens it next frees what readers held.
    const std::uint64_t last = progress->committed.load();
    EXPECT_GE(last, kCommits);
    const OpenVerdict end = ReadGeneration(path, kRecords);
    EXPECT_EQ(end.kind, OpenVerdict::Whole) << end.what;
    EXPECT_EQ(end.generation, last);
    auto f = PagedRecordFile::Open(path, DbFileSystem::Get());
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ((*f)->GetHeldPageCount(), 0u);
    // A record takes at most three pages. The writer's current state, the version it
    // writes, what waits for the next commit and what a reader holds are a few
    // states' worth of pages; the pages readers held went back into use instead of
    // the file growing by a state at every commit.
    EXPECT_LE((*f)->GetPageCount(), 8 * (kRecords * 3 + 1) + 2);
}

TEST(PagedRecordFileReaders, ALeaseKeepsItsStateWholeAcrossCommitsAndWriters) {
    constexpr std::uint64_t kRecords = 4;
    yq::test::DbTempDir dir;
    const std::string path = dir / "lease.yqdb";
    auto writer = MakeFile(path);
    for (std::uint64_t id = 0; id < kRecords; ++id) ASSERT_TRUE(writer->CreateRecordWithId(id));
    ASSERT_TRUE(PutGeneration(*writer, kRecords, 1));
    ASSERT_TRUE(writer->Commit());
    const auto openReader = [&] {
        auto r = PagedRecordFile::Open(path, DbFileSystem::Get(), true);
        EXPECT_TRUE(r) << r.error();
        return r ? std::move(*r) : nullptr;
    };
    auto reader = openReader();
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->HoldsLease());
    const std::uint64_t leasedCommit = reader->GetCommitCount();
    // Rewrites and commits that would reuse every page of generation 1 twice over.
    for (std::uint64_t gen = 2; gen <= 12; ++gen) {
        ASSERT_TRUE(PutGeneration(*writer, kRecords, gen));
        ASSERT_TRUE(writer->Commit());
    }
    EXPECT_GT(writer->GetHeldPageCount(), 0u);
    auto v = ReadGenerationOf(*reader, kRecords);
    EXPECT_EQ(v.kind, OpenVerdict::Whole) << v.what;
    EXPECT_EQ(v.generation, 1u);
    EXPECT_EQ(reader->GetCommitCount(), leasedCommit);
    // Without the reader, the next commit frees what it held, and the file stops
    // growing: a rewrite reuses those pages.
    reader.reset();
    ASSERT_TRUE(PutGeneration(*writer, kRecords, 13));
    ASSERT_TRUE(writer->Commit());
    EXPECT_EQ(writer->GetHeldPageCount(), 0u);
    const std::uint64_t pages = writer->GetPageCount();
    for (std::uint64_t gen = 14; gen <= 20; ++gen) {
        ASSERT_TRUE(PutGeneration(*writer, kRecords, gen));
        ASSERT_TRUE(writer->Commit());
    }
    EXPECT_EQ(writer->GetPageCount(), pages);

    // A reader of an older state outlives its writer and sees the next writer's
    // rewrites leave it alone too; the close it outlived keeps the file's mark, so
    // that the next writer finds the pages it holds.
    reader = openReader();
    ASSERT_TRUE(reader);
    ASSERT_TRUE(PutGeneration(*writer, kRecords, 21));
    writer.reset();
    EXPECT_EQ(yq::test::ReadAll(path)[kStateAt], 1); // pages still held at the close
    {
        auto next = PagedRecordFile::Open(path, DbFileSystem::Get());
        ASSERT_TRUE(next) << next.error();
        EXPECT_GT((*next)->GetHeldPageCount(), 0u);
        for (std::uint64_t gen = 22; gen <= 30; ++gen) {
            ASSERT_TRUE(PutGeneration(**next, kRecords, gen));
            ASSERT_TRUE((*next)->Commit());
        }
        v = ReadGenerationOf(*reader, kRecords);
        EXPECT_EQ(v.kind, OpenVerdict::Whole) << v.what;
        EXPECT_EQ(v.generation, 20u);
        reader.reset();
    } // nobody holds anything now: a clean close
    EXPECT_EQ(yq::test::ReadAll(path)[kStateAt], 0);
    v = ReadGeneration(path, kRecords);
    EXPECT_EQ(v.kind, OpenVerdict::Whole) << v.what;
    EXPECT_EQ(v.generation, 30u);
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
