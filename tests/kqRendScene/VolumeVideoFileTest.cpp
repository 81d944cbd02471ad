// Volume-video files: hand-built bytes for the reader, the writer's layouts with each
// placement, round trips with every encoding, reloading released states, the RAM
// copy, the I/O buffer and the mends of the reader and writer.
#include "Database/Private/ImportExport/LzmaCodec.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

using legacy_test::LegacyLogCapture;
using Coder = _PrecompiledRAtomManag;
using Pos = Coder::_RAtomPos;
namespace fs = std::filesystem;

namespace {

// Scratch folder owned by one test: it is made on construction and removed with all its contents
// on destruction. The tests build their coders after it, so the coders are destroyed, and their
// files closed, before the folder goes.
struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        // A random number and the process id together keep test processes running at the same time
        // out of each other's folders.
        path = fs::temp_directory_path() / ("yqvv_test_" + std::to_string(rd()) + std::to_string(::getpid()));
        fs::create_directories(path);
    }
    ~TempDir() {
        // The error_code overload reports a failed removal through ec instead of throwing, which
        // in a destructor would end the test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string File(const char* name) const { return (path / name).string(); }
};

// Reads the file through a handle of its own, so bytes still buffered in an open writer do not
// show up here. A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> ReadAll(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
// Replaces the whole content. The stream closes on return, so a coder opened afterwards sees all
// the bytes.
void WriteAll(const std::string& p, const std::vector<std::uint8_t>& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Builder of file images. Each method appends and returns the object itself, so a call chain reads
// in file order.
struct Bytes {
    std::vector<std::uint8_t> b;
    // Appends the object's bytes as they lie in memory, so the argument's type sets the width of
    // the field: 0u takes 4 bytes and 0ull takes 8. A literal of another type would shift
    // everything after it.
    template <class T>
    Bytes& Put(const T& v) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        b.insert(b.end(), p, p + sizeof v);
        return *this;
    }
    // Leaves out the terminating zero, so a four-letter tag takes exactly 4 bytes.
    Bytes& Text(const char* t) {
        b.insert(b.end(), t, t + std::strlen(t));
        return *this;
    }
    // The 32-byte file header: the 4-byte tag, five 32-bit fields and one 64-bit field. The last
    // two are the placement, 1 here, and the timelines offset, 0. Offsets in the tests start by
    // counting these 32 bytes.
    Bytes& Header(std::uint32_t timing = 0, std::uint32_t period = 40000) {
        return Text("YQVV").Put(0u).Put(1u).Put(timing).Put(period).Put(1u).Put(std::uint64_t(0));
    }
    // A 20-byte block header: tag 4, kind 4, size 8, count 4. The tests use kind 0 for padding, 1
    // for timelines and 2 for states. Timelines blocks carry an all-ones size, so their extent has
    // to follow from the counts.
    Bytes& Block(std::uint32_t kind, std::uint64_t size, std::uint32_t count) {
        return Text("BLCK").Put(kind).Put(size).Put(count);
    }
    // A 20-byte timeline record: three coordinates of 4 bytes, the level in 1, 3 reserved bytes
    // and the state count in 4. The state records themselves follow after the last timeline of the
    // block.
    Bytes& Timeline(std::int32_t x, std::int32_t y, std::int32_t z, std::int8_t level, std::uint32_t states) {
        return Put(x).Put(y).Put(z).Put(level).Put(std::uint8_t(0)).Put(std::uint16_t(0)).Put(states);
    }
};

// Sets only the time range. With the other fields at their defaults, the state has neither tsegm
// nor geometry data.
YQVVStateRecord PlainState(std::int32_t start, std::int32_t end) {
    YQVVStateRecord r;
    r.start = start;
    r.end = end;
    return r;
}

// States of the round trips: tsegms of 4 x 4 at 32 bits (64 bytes), gelms of 8 bytes in
// gchunks of 4; the data are a pattern that depends on the state.
struct Filled {
    Pos pos;
    std::int32_t start, end;
    // cut is the number of bytes missing from the last tsegm, so that sizes other than whole
    // tsegms are covered: 3 tsegms with a cut of 10 give 3 * 64 - 10 = 182 bytes.
    int tsegms, cut, gelms;
};
// Six states on four positions; those counts are asserted again in Write and in the round trips,
// so a new row means changing them too. The rows cover tsegms only, geometry only, both and
// neither, and two positions hold two states each.
const Filled kStates[] = {
    {Pos(0, 0, 0, 0), 0, 10, 3, 10, 10}, {Pos(0, 0, 0, 0), 10, 20, 1, 0, 3}, {Pos(1, 0, 0, 0), 0, 5, 0, 0, 7},
    {Pos(0, 0, 0, 1), 0, 40, 2, 1, 0},   {Pos(-3, 2, 5, 2), 4, 8, 0, 0, 0}, {Pos(-3, 2, 5, 2), 8, 9, 5, 63, 65},
};

// Gives the same bytes for the same row every time, so Fill can store them and ExpectStates can
// work them out again without keeping a copy.
std::vector<std::uint8_t> DataOf(const Filled& f, bool geometry) {
    // A row without tsegms must have a cut of 0: 0 * 64 - cut would go negative and turn into a
    // huge size.
    const std::size_t n = geometry ? std::size_t(f.gelms) * 8 : std::size_t(f.tsegms * 64 - f.cut);
    std::vector<std::uint8_t> v(n);
    // The start time sets the states of one timeline apart and the added 1 sets geometry apart
    // from texels, so swapped data show. The shifted index varies the pattern further: for a state
    // starting at 0, texel byte 8 is 104 ^ 1 = 105.
    for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t((i * 13 + std::size_t(f.start) * 5 + (geometry ? 1 : 0)) ^ (i >> 3));
    return v;
}

// Header fields that match the data of DataOf for the same row; the decoded sizes here must equal
// the sizes computed there.
YQVVStateRecord RecordOf(const Filled& f) {
    YQVVStateRecord r = PlainState(f.start, f.end);
    // Without tsegms all these fields keep their defaults, and ExpectStates then looks for a
    // decoded size and sample format of 0.
    if (f.tsegms) {
        r.tsegm.width = r.tsegm.height = 4;
        r.tsegm.bitsPerTexel = 32;
        r.tsegm.count = std::int16_t(f.tsegms);
        r.tsegm.decodedSize = f.tsegms * 64 - f.cut;
        // The data are a plain byte pattern, not real texels of this format; the value is here to
        // be carried through the file and compared.
        r.tsegm.sampleFormat = FORMAT_S3TC_DXT1;
    }
    if (f.gelms) {
        r.geom.gelmsPerGChunk = 4;
        r.geom.bytesPerGElm = 8;
        r.geom.gelmCount = std::uint16_t(f.gelms);
        // Rounds up to whole gchunks of 4 gelms: 10 gelms need 3, 3 need 1 and 65 need 17.
        r.geom.gchunkCount = std::int16_t((f.gelms + 3) / 4);
        r.geom.a1 = 32;
        r.geom.a2 = 13;
        r.geom.b1 = 45;
        r.geom.b2 = 13;
        r.geomDecodedSize = f.gelms * 8;
    }
    return r;
}

// Fills a coder as the stream client or a compiler would: positions on several
// levels, states with tsegm and geometry data in memory.
void Fill(Coder& c) {
    for (const Filled& f : kStates) {
        // Rows with the same position must get the same timeline back; ExpectStates looks up both
        // of their states on the one timeline it finds.
        const std::int32_t t = c.GetOrAlloc(f.pos, 2);
        ASSERT_GE(t, 0);
        // Source 255 stands for no opened file, since these states get their data from memory.
        const std::int32_t s = c.AddRAtomStateHeader(255, t, RecordOf(f));
        ASSERT_GE(s, 0);
        auto* st = c.GetState(t, s);
        const auto ts = DataOf(f, false), gs = DataOf(f, true);
        // A state without data skips the insert, because an empty vector may hand out a null
        // pointer.
        if (!ts.empty()) {
            ASSERT_EQ(st->tsegm.InsertFromBuffer(c.Pool(), ts.data(), std::int64_t(ts.size()), false), 0);
        }
        if (!gs.empty()) {
            ASSERT_EQ(st->geom.InsertFromBuffer(c.Pool(), gs.data(), std::int64_t(gs.size()), false), 0);
        }
        // Marked for every row, also the one with no data at all, as ExpectStates expects each
        // state to count as loaded.
        st->dataLoaded = 1;
    }
}

// Collects {timeline, state} index pairs. The slot range may hold unused slots, for which
// GetTimeline gives null. Two adjacent 32-bit integers per element are what lets callers hand the
// vector over as rows of int32_t[2].
std::vector<std::array<std::int32_t, 2>> AllStates(Coder& c) {
    std::vector<std::array<std::int32_t, 2>> all;
    for (std::int32_t t = 0; t < c.timelineMan.end; ++t)
        if (auto* tl = c.GetTimeline(t))
            for (std::int32_t s = 0; s < tl->stateCount; ++s) all.push_back({t, s});
    return all;
}

// Writes the states block first and the timelines after it, whatever the placement, because the
// timeline records need the data offsets that writing the states sets. A failed ASSERT leaves only
// this helper, not the test that called it.
void Write(Coder& c, const std::string& path, std::uint32_t mode, DataEncoding enc, std::uint32_t flags = 1) {
    const std::int32_t rec = c.OpenFile(path.c_str(), mode, flags, 255);
    ASSERT_GE(rec, 0);
    const auto all = AllStates(c);
    ASSERT_EQ(c.WriteRAtomStatesBlock(rec, reinterpret_cast<const std::int32_t(*)[2]>(all.data()),
                                      std::int32_t(all.size()), enc),
              0);
    // The result is the number of timelines written, one for each distinct position in kStates.
    ASSERT_EQ(c._WriteFileRAtomTimelines(rec, true), 4);
}

// Every state of kStates is present with its headers and (when loaded) its data.
void ExpectStates(Coder& c, bool loaded) {
    for (const Filled& f : kStates) {
        // Looked up by position and start time, not by index: a coder filled from a file may
        // number its timelines differently from the one that wrote it.
        const std::int32_t t = c.FindTimeline(f.pos);
        ASSERT_GE(t, 0) << f.pos.x;
        const std::int32_t s = SortedRangeIndex::Find(*c.GetTimeline(t), f.start);
        ASSERT_GE(s, 0);
        auto* st = c.GetState(t, s);
        EXPECT_EQ(st->end, f.end);
        // The header values must be there even when the data are not loaded, so these checks come
        // before the early continue.
        EXPECT_EQ(st->tsegm.h.decodedSize, f.tsegms ? f.tsegms * 64 - f.cut : 0);
        EXPECT_EQ(st->tsegm.h.sampleFormat, f.tsegms ? FORMAT_S3TC_DXT1 : 0);
        EXPECT_EQ(st->geom.h.gelmCount, f.gelms);
        EXPECT_EQ(st->IsDataLoaded(), loaded);
        if (!loaded) continue;
        const auto ts = DataOf(f, false), gs = DataOf(f, true);
        // Has room past the decoded size, and the comparison covers only ts.size() bytes, so what
        // a cut last tsegm leaves behind its end does not matter.
        std::vector<std::uint8_t> got(ts.size() + 64, 0);
        ASSERT_EQ(st->tsegm.SerializeTo(c.Pool(), got.data(), nullptr), 0);
        EXPECT_TRUE(std::equal(ts.begin(), ts.end(), got.begin())) << f.start;
        got.assign(gs.size() + 32, 0);
        ASSERT_EQ(st->geom.CopyTo(c.Pool(), got.data()), 0);
        EXPECT_TRUE(std::equal(gs.begin(), gs.end(), got.begin())) << f.start;
    }
}

// Opens for reading without parsing: the content is looked at only in _LoadFileHeader, so even a
// broken file opens. Flag 256 asks for a copy of the file in RAM.
std::int32_t Open(Coder& c, const std::string& path, std::uint32_t flags = 0) {
    return c.OpenFile(path.c_str(), STREAMING_READ_FILE, flags, 255);
}

} // namespace

// ---------------------------------------------------------------- reading hand-built bytes

TEST(YQVVReader, HeadersAndBlocks) {
    TempDir dir;
    const std::string p = dir.File("a.yqvv");
    Bytes states;
    // The records carry no timeline of their own: the reader hands them out by the counts, in
    // order. Here the first two records go to the first timeline, none to the second and the third
    // to the last. Together that is 3 * 20 + 3 * 52 = 216 bytes.
    states.Timeline(1, 2, 3, 0, 2).Timeline(4, 5, 6, 0, 0).Timeline(7, 8, 9, 1, 1);
    states.Put(PlainState(0, 5)).Put(PlainState(5, 9)).Put(PlainState(2, 3));
    struct Case {
        const char* what;
        // In the padding case the kind 0 block is followed by its 3 bytes, but the kind 9 block
        // claims 77 bytes and the next block header follows it at once. The case therefore expects
        // the size of an unknown kind not to be skipped.
        std::vector<std::uint8_t> bytes;
        // What _LoadFileHeader must return. A timelines block that ends early still gives 0, keeps
        // the timelines read so far and logs a warning, whereas a broken block header gives -1.
        std::int32_t result;
        std::int32_t timelines;
        const char* message;
        // Timing and period are compared only when the load succeeds. One bad value resets both:
        // mode 3 with a period of 1000 must end as TIMING_FRAMES and 40000, and so must mode 1
        // with a period of 0.
        std::uint32_t timing;
        std::int64_t period;
    } cases[] = {
        {"header only", Bytes().Header(2, 1000).b, 0, 0, nullptr, TIMING_US, 1000},
        {"bad magic", Bytes().Text("YQVW").Put(0u).Put(1u).Put(0u).Put(1u).Put(1u).Put(0ull).b, -1, 0,
         "_PrecompiledRAtomManag::_LoadFileHeader: Corrupted header in file ", 0, 40000},
        {"short header", Bytes().Text("YQVV").b, -1, 0, "Failed to read file header of file", 0, 40000},
        {"timing mode 3", Bytes().Header(3, 1000).b, 0, 0, "but the value is 3.\n", TIMING_FRAMES, 40000},
        {"frame period 0", Bytes().Header(1, 0).b, 0, 0, "frame period", TIMING_FRAMES, 40000},
        {"ends inside a block header", Bytes().Header().Text("BLCK").Put(0u).b, -1, 0,
         "Failed to read whole block header.\n", 0, 40000},
        {"bad block magic", Bytes().Header().Text("BLOK").Put(0u).Put(0ull).Put(0u).b, -1, 0,
         "header seems to be corrupted.\n", 0, 40000},
        {"timelines block", [&] { Bytes b; b.Header().Block(1, ~0ull, 3); b.b.insert(b.b.end(), states.b.begin(), states.b.end()); return b.b; }(),
         0, 3, nullptr, 0, 40000},
        {"padding and an unknown kind first",
         [&] { Bytes b; b.Header().Block(0, 3, 0).Text("xyz").Block(9, 77, 5).Block(1, ~0ull, 3); b.b.insert(b.b.end(), states.b.begin(), states.b.end()); return b.b; }(),
         0, 3, nullptr, 0, 40000},
        {"padding past the end", Bytes().Header().Block(0, 1000, 0).b, -1, 0, "Failed to skip 1000 bytes", 0, 40000},
        {"more than 512 timelines", Bytes().Header().Block(1, ~0ull, 513).b, -1, 0, "more than 512", 0, 40000},
        {"timelines cut short", Bytes().Header().Block(1, ~0ull, 2).Timeline(1, 1, 1, 0, 0).b, 0, 1,
         "Failed to load 1 of 2 RAtom timelines.\n", 0, 40000},
    };
    for (const Case& c : cases) {
        WriteAll(p, c.bytes);
        LegacyLogCapture cap;
        // A new coder for each case, since timelines and file records left from an earlier case
        // would change the counts and the record index 0.
        Coder coder;
        ASSERT_EQ(Open(coder, p), 0) << c.what;
        EXPECT_EQ(coder._LoadFileHeader(true, 0), c.result) << c.what;
        EXPECT_EQ(coder.timelineMan.usedCount, c.timelines) << c.what;
        if (c.message) {
            EXPECT_NE(cap.Text().find(c.message), std::string::npos) << c.what << ": " << cap.Text();
        }
        if (c.result == 0) {
            EXPECT_EQ(coder.files[0].timingMode, c.timing) << c.what;
            EXPECT_EQ(coder.files[0].framePeriod, c.period) << c.what;
        }
    }
    // The three timelines hold 2, 0 and 1 states in order.
    WriteAll(p, cases[7].bytes);
    // The file now holds the case at index 7, the plain timelines block; a row put in before it in
    // the table would change which bytes are read here.
    Coder coder;
    Open(coder, p);
    // Load-all is off this time: a timelines block at the front is read all the same.
    ASSERT_EQ(coder._LoadFileHeader(false, 0), 0);
    EXPECT_EQ(coder.GetTimeline(coder.FindTimeline(Pos(1, 2, 3, 0)))->stateCount, 2);
    EXPECT_EQ(coder.GetTimeline(coder.FindTimeline(Pos(4, 5, 6, 0)))->stateCount, 0);
    EXPECT_EQ(coder.GetTimeline(coder.FindTimeline(Pos(7, 8, 9, 1)))->stateCount, 1);
    EXPECT_EQ(coder.files[0].stats.timelinesBlocksRead, 1u);
    EXPECT_EQ(coder.files[0].stats.stateRecordsRead, 3u);

    // The second timeline cannot be made (the first took a timeline, its room and two
    // states): a warning, and the load ends without an error.
    LegacyLogCapture cap;
    Coder failing;
    Open(failing, p);
    // The value depends on how many allocations the first timeline takes, so a change in the way
    // the manager allocates can move the failure to another timeline.
    failing.timelineMan.failAfter = 5;
    EXPECT_EQ(failing._LoadFileHeader(true, 0), 0);
    EXPECT_EQ(failing.timelineMan.usedCount, 1);
    // Warnings are logged in colour 14 and errors in colour 12. The count names the timelines that
    // did not load: the second one failed and the third was not tried, so 2 of 3.
    EXPECT_NE(cap.TextInColour(14).find("Warning: _PrecompiledRAtomManag::_LoadFileDataBlocks: Failed to load 2 of 3 "
                                        "RAtom timelines.\n"),
              std::string::npos);
}

TEST(YQVVReader, LevelOffsetAndHugeStateCounts) {
    TempDir dir;
    const std::string p = dir.File("b.yqvv");
    // A state count of 4 billion with one record in the file: the room reserved is
    // bounded by the file, the timeline gets what the file holds.
    WriteAll(p, Bytes().Header().Block(1, ~0ull, 1).Timeline(3, 3, 3, 2, 0xFFFFFFFFu).Put(PlainState(1, 2)).b);
    Coder coder;
    Open(coder, p);
    // Must be set between opening and loading, as it applies while positions are read: level 2 in
    // the file becomes 2 - 3 = -1 in the coder.
    coder.files[0].levelOffset = -3;
    ASSERT_EQ(coder._LoadFileHeader(true, 0), 0);
    const std::int32_t t = coder.FindTimeline(Pos(3, 3, 3, -1));
    ASSERT_GE(t, 0);
    // Only one 52-byte record follows the timeline, so one state is kept and the claimed count is
    // dropped.
    EXPECT_EQ(coder.GetTimeline(t)->stateCount, 1);
    EXPECT_LE(coder.GetTimeline(t)->stateCapacity, 4u);
}

TEST(YQVVReader, StateDataDecodingAndMismatches) {
    TempDir dir;
    const std::string p = dir.File("c.yqvv");
    // One tsegm of 10 x 10 at 8 bits is exactly 100 bytes, so a correct load fills it to the last
    // texel.
    const std::vector<std::uint8_t> texels(100, 0x5A);
    // The buffer starts at the worst-case size, which lets the compression succeed in one call,
    // and is then cut to the length it returned.
    std::vector<std::uint8_t> zstd(ZSTD_compressBound(100));
    zstd.resize(ZSTD_compress(zstd.data(), zstd.size(), texels.data(), 100, 1));
    std::vector<std::uint8_t> lzma;
    ASSERT_TRUE(yq::database::LzmaEncodeBlock(texels.data(), 100, lzma));
    // Five bytes is the length of an LZMA properties header, so this payload has nothing left to
    // decode.
    const std::vector<std::uint8_t> props5(lzma.begin(), lzma.begin() + 5);

    // Builds the 72-byte entry header (timeline record and state record) that comes before a
    // state's data in a states block.
    auto entry = [](std::uint8_t encoding, std::int32_t stored, std::int32_t decoded) {
        YQVVStateEntryHeader e;
        e.timeline.pos = Pos(0, 0, 0, 0);
        e.timeline.stateCount = 1;
        e.state = PlainState(0, 1);
        // The place where the payload starts: file header 32, block header 20, entry header 20 +
        // 52 = 72, together 124.
        e.state.dataOffset = 32 + 20 + 72;
        e.state.tsegm.width = 10;
        e.state.tsegm.height = 10;
        e.state.tsegm.bitsPerTexel = 8;
        e.state.tsegm.count = 1;
        e.state.tsegm.decodedSize = decoded;
        e.state.tsegm.storedSize = stored;
        e.state.tsegm.encoding = encoding;
        return e;
    };
    struct Case {
        const char* what;
        std::uint8_t encoding;
        std::vector<std::uint8_t> payload;
        // The two zstd mismatches fail in different ways. A 100-byte frame does not fit a claimed
        // 99 bytes, so decoding itself fails; a 91-byte frame decodes without error into room for
        // 100, and only the comparison of the sizes catches it.
        std::int32_t decoded;
        bool ok;
        const char* message;
    } cases[] = {
        {"raw", 0, texels, 100, true, nullptr},
        {"zstd", 2, zstd, 100, true, nullptr},
        {"lzma", 1, lzma, 100, true, nullptr},
        {"zstd short of the size", 2, zstd, 99, false, "Failed to decode ZSTD encoded file data.\n"},
        {"zstd longer than the size", 2, [&] { std::vector<std::uint8_t> z(ZSTD_compressBound(91)); z.resize(ZSTD_compress(z.data(), z.size(), texels.data(), 91, 1)); return z; }(),
         100, false, "ZSTD encoded data decoding fail - data block size mismatch.\n"},
        {"lzma of 5 bytes", 1, props5, 100, false, "LZMA encoded data decoding fail - data block size mismatch.\n"},
        {"raw past the end", 0, std::vector<std::uint8_t>(10, 1), 100, false, "Failed to read data of size 100B"},
        {"unknown encoding", 5, texels, 100, false, "Failed to load RAtom state tsegm data of size 100B total.\n"},
    };
    for (const Case& c : cases) {
        Bytes b;
        // The block's size is left 0 although data follow, so the reader has to go by the entry
        // count. The stored size is the payload's own length; the raw case with 10 bytes still
        // fails on reading 100, because raw data are read by their decoded size.
        b.Header().Block(2, 0, 1).Put(entry(c.encoding, std::int32_t(c.payload.size()), c.decoded));
        b.b.insert(b.b.end(), c.payload.begin(), c.payload.end());
        WriteAll(p, b.b);
        LegacyLogCapture cap;
        Coder coder;
        Open(coder, p);
        EXPECT_EQ(coder._LoadFileHeader(true, 0), 0) << c.what; // a failed block warns and ends the load
        // The entry's header is taken before its data are read, so the timeline and the state
        // exist even in the failing cases.
        const std::int32_t t = coder.FindTimeline(Pos(0, 0, 0, 0));
        ASSERT_GE(t, 0) << c.what;
        auto* st = coder.GetState(t, 0);
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(st->IsDataLoaded(), c.ok) << c.what << cap.Text();
        if (c.ok) {
            std::vector<std::uint8_t> got(100);
            st->tsegm.SerializeTo(coder.Pool(), got.data(), nullptr);
            EXPECT_EQ(got, texels) << c.what;
            EXPECT_EQ(coder.files[0].stats.statesLoaded, 1u);
        } else {
            // A failed load must not leave part of a tsegm list behind.
            EXPECT_EQ(st->tsegm.head, nullptr) << c.what;
            EXPECT_NE(cap.TextInColour(12).find(c.message), std::string::npos) << c.what << ": " << cap.Text();
            // Both levels report: the payload's error in colour 12, then the warning with the
            // number of states the block did not deliver.
            EXPECT_NE(cap.TextInColour(14).find("Failed to load 1 of 1 RAtom states.\n"), std::string::npos);
        }
    }
}

// A compressed payload can only decode to so much: a header that claims megabytes for
// a few stored bytes is refused before the I/O buffer grows for it, while honest data
// that compresses as far as zstd allows still loads.
TEST(YQVVReader, StoredSizesBoundTheDecodedSize) {
    TempDir dir;
    const std::string p = dir.File("ratio.yqvv");
    // 124 tsegms of 255 x 255 at 8 bits: 8063100 bytes, each tsegm whole.
    const std::int32_t decoded = 124 * 65025;
    // Equal bytes are close to the best case for zstd. One of its blocks covers at most 128 KB, so
    // 8063100 bytes take at least 62 blocks. The short buffer provides payloads that are valid but
    // decode to only 100 bytes.
    const std::vector<std::uint8_t> plain(std::size_t(decoded), 0x5A), few(100, 0x5A);
    auto zstdOf = [](const std::vector<std::uint8_t>& v) {
        std::vector<std::uint8_t> z(ZSTD_compressBound(v.size()));
        z.resize(ZSTD_compress(z.data(), z.size(), v.data(), v.size(), 19));
        return z;
    };
    std::vector<std::uint8_t> lzma;
    ASSERT_TRUE(yq::database::LzmaEncodeBlock(few.data(), few.size(), lzma));
    struct Case {
        const char* what;
        // 2 is zstd and 1 is LZMA, the same values the state record keeps in its encoding field.
        std::uint8_t encoding;
        std::vector<std::uint8_t> payload;
        bool ok;
        const char* message;
    } cases[] = {
        {"honest zstd", 2, zstdOf(plain), true, nullptr},
        {"zstd of 100 bytes", 2, zstdOf(few), false, "Failed to decode ZSTD encoded file data.\n"},
        {"lzma of 100 bytes", 1, lzma, false, "Failed to decode LZMA encoded file data.\n"},
    };
    for (const Case& c : cases) {
        YQVVStateEntryHeader e;
        e.timeline.pos = Pos(0, 0, 0, 0);
        e.timeline.stateCount = 1;
        e.state = PlainState(0, 1);
        e.state.dataOffset = 32 + 20 + 72;
        e.state.tsegm.width = e.state.tsegm.height = 255;
        e.state.tsegm.bitsPerTexel = 8;
        e.state.tsegm.count = 124;
        // All cases claim the full 8063100 bytes, and the shape above agrees with it, so only the
        // small stored size can give a false claim away.
        e.state.tsegm.decodedSize = decoded;
        e.state.tsegm.storedSize = std::int32_t(c.payload.size());
        e.state.tsegm.encoding = c.encoding;
        Bytes b;
        b.Header().Block(2, 0, 1).Put(e);
        b.b.insert(b.b.end(), c.payload.begin(), c.payload.end());
        WriteAll(p, b.b);
        LegacyLogCapture cap;
        // The capacity check further down needs a coder of its own: a buffer grown by the honest
        // case would stay large and hide the result.
        Coder coder;
        Open(coder, p);
        EXPECT_EQ(coder._LoadFileHeader(true, 0), 0) << c.what;
        const std::int32_t t = coder.FindTimeline(Pos(0, 0, 0, 0));
        ASSERT_GE(t, 0) << c.what;
        EXPECT_EQ(coder.GetState(t, 0)->IsDataLoaded(), c.ok) << c.what << cap.Text();
        if (c.ok) {
            std::vector<std::uint8_t> got(plain.size());
            coder.GetState(t, 0)->tsegm.SerializeTo(coder.Pool(), got.data(), nullptr);
            EXPECT_EQ(got, plain);
        } else {
            EXPECT_NE(cap.TextInColour(12).find(c.message), std::string::npos) << c.what << ": " << cap.Text();
            EXPECT_EQ(coder.ioBuffer.CapacityWords(), 0) << c.what << ": nothing grown for the claim";
        }
    }
}

// States stored out of time order move the later states of their timeline up as each
// is placed; a file in time order moves none. A file that would make the reader move
// far more states than it brought (states stored backwards: time quadratic in their
// number) has the rest of that block refused, with the states placed so far kept in
// order; a little reordering still loads whole.
TEST(YQVVReader, StatesOutOfTimeOrderAreBounded) {
    TempDir dir;
    const std::string p = dir.File("order.yqvv");
    // Backwards, each state goes in front of all earlier ones, so n states cause n * (n - 1) / 2
    // moves: 199990000 for 20000 states but only 2016 for 64. The two sizes lie well on either
    // side of the reader's limit.
    constexpr int kMany = 20000;
    struct Case {
        const char* what;
        // The two block kinds are read along different paths, and both have to keep to the limit.
        bool statesBlock; // the states as RAtom states entries instead of timeline records
        int count;
        bool backwards;
        bool whole;
    } cases[] = {
        {"timelines block in time order", false, kMany, false, true},
        {"timelines block backwards, a few", false, 64, true, true},
        {"timelines block backwards", false, kMany, true, false},
        {"states block backwards, a few", true, 64, true, true},
        {"states block backwards", true, kMany, true, false},
    };
    for (const Case& c : cases) {
        Bytes b;
        b.Header();
        // Backwards with 64 states the starts run 128, 126, ... 2; forwards they run 0, 2, 4 and
        // so on. A step of 2 with a length of 1 leaves a gap between neighbours, so the states do
        // not overlap in either order.
        auto start = [&](int i) { return c.backwards ? 2 * (c.count - i) : 2 * i; };
        if (c.statesBlock) {
            b.Block(2, 0, std::uint32_t(c.count));
            for (int i = 0; i < c.count; ++i) {
                YQVVStateEntryHeader e;
                e.timeline.pos = Pos(3, 4, 5, 1);
                // Each entry repeats its timeline's position and the full count, as entries of a
                // states block stand on their own.
                e.timeline.stateCount = std::uint32_t(c.count);
                e.state = PlainState(start(i), start(i) + 1);
                b.Put(e);
            }
        } else {
            b.Block(1, ~0ull, 1).Timeline(3, 4, 5, 1, std::uint32_t(c.count));
            for (int i = 0; i < c.count; ++i) b.Put(PlainState(start(i), start(i) + 1));
        }
        WriteAll(p, b.b);
        LegacyLogCapture cap;
        Coder coder;
        Open(coder, p);
        EXPECT_EQ(coder._LoadFileHeader(true, 0), 0) << c.what; // a refused block warns and ends the load
        const std::int32_t t = coder.FindTimeline(Pos(3, 4, 5, 1));
        ASSERT_GE(t, 0) << c.what;
        const auto* tl = coder.GetTimeline(t);
        // The refusal shows only in the log, because the return value is 0 for whole and refused
        // files alike.
        const bool refused = cap.Text().find("are too far out of time order") != std::string::npos;
        EXPECT_EQ(refused, !c.whole) << c.what << ": " << cap.Text().substr(0, 400);
        if (c.whole) {
            EXPECT_EQ(tl->stateCount, c.count) << c.what;
        } else {
            EXPECT_GT(tl->stateCount, 0) << c.what;
            // For 20000 states the limit has to stop the load below 5000, before most of the
            // quadratic work is done.
            EXPECT_LT(tl->stateCount, c.count / 4) << c.what << ": refused long before the end";
            // The closing warning names states or timelines, depending on the kind of block that
            // was given up.
            EXPECT_NE(cap.TextInColour(14).find(c.statesBlock ? " RAtom states.\n" : " RAtom timelines.\n"),
                      std::string::npos)
                << c.what;
        }
        // Checked for refused files too: lookups by start time need sorted states, so a partly
        // loaded timeline must be in order as well.
        for (std::int32_t s = 1; s < tl->stateCount; ++s)
            ASSERT_LT(tl->states[std::size_t(s - 1)].start, tl->states[std::size_t(s)].start) << c.what;
    }
}

// A states block's entries each name a timeline with a state count that is only a
// hint: entries of many timelines, each claiming billions of states, reserve no more
// room in all than the block's entries could fill.
TEST(YQVVReader, StateCountHintsOfAStatesBlockShareTheBlocksRoom) {
    TempDir dir;
    const std::string p = dir.File("hints.yqvv");
    constexpr int kTimelines = 2000;
    Bytes b;
    b.Header().Block(2, 0, kTimelines);
    for (int i = 0; i < kTimelines; ++i) {
        YQVVStateEntryHeader e;
        e.timeline.pos = Pos(i, 0, 0, 0);
        // 2147483648 states claimed by each entry while the block holds one state per timeline.
        e.timeline.stateCount = 0x80000000u;
        e.state = PlainState(0, 1);
        b.Put(e);
    }
    WriteAll(p, b.b);
    Coder coder;
    Open(coder, p);
    ASSERT_EQ(coder._LoadFileHeader(true, 0), 0);
    // The sum below says something only if every timeline was made; with fewer of them it would be
    // small for the wrong reason.
    ASSERT_EQ(coder.timelineMan.usedCount, kTimelines);
    std::int64_t reserved = 0;
    for (std::int32_t t = 0; t < coder.timelineMan.end; ++t)
        if (const auto* tl = coder.GetTimeline(t)) {
            EXPECT_EQ(tl->stateCount, 1);
            reserved += tl->stateCapacity;
        }
    // The block's 2000 entries, rounded up as capacities are, plus the little room a
    // timeline takes for its one state once its hint is spent.
    EXPECT_LE(reserved, 2 * kTimelines + 4 * kTimelines);
}

TEST(YQVVReader, RepeatedStatesAreChecked) {
    TempDir dir;
    const std::string p = dir.File("d.yqvv");
    // The same state is described twice: by a record in the timelines block, then by an entry with
    // data in the states block.
    YQVVStateRecord r = PlainState(0, 5);
    r.tsegm.width = r.tsegm.height = 2;
    r.tsegm.bitsPerTexel = 8;
    r.tsegm.count = 1;
    r.tsegm.decodedSize = 4;
    // Where the 4 data bytes start: file header 32, timelines block 20 + 20 + 52, states block
    // header 20 and entry header 72, which makes 216.
    r.dataOffset = 32 + 20 + 20 + 52 + 20 + 72;
    YQVVStateEntryHeader e;
    e.timeline.pos = Pos(0, 0, 0, 0);
    e.state = r;
    Bytes good;
    // The size of 76 covers the 72-byte entry header and its 4 bytes of data.
    good.Header().Block(1, ~0ull, 1).Timeline(0, 0, 0, 0, 1).Put(r).Block(2, 76, 1).Put(e).Put(0x01020304u);
    WriteAll(p, good.b);
    {
        Coder coder;
        Open(coder, p);
        ASSERT_EQ(coder._LoadFileHeader(true, 0), 0);
        EXPECT_EQ(coder.GetTimeline(0)->stateCount, 1); // the state met twice is one state
        EXPECT_TRUE(coder.GetState(0, 0)->IsDataLoaded());
    }
    // 4 x 1 has as many texels as 2 x 2, so the decoded size of 4 still fits and only the shape
    // differs. The consistency check must therefore compare the fields themselves and not just the
    // sizes.
    e.state.tsegm.width = 4;
    e.state.tsegm.height = 1;
    Bytes bad;
    bad.Header().Block(1, ~0ull, 1).Timeline(0, 0, 0, 0, 1).Put(r).Block(2, 76, 1).Put(e).Put(0x01020304u);
    WriteAll(p, bad.b);
    LegacyLogCapture cap;
    Coder coder;
    Open(coder, p);
    ASSERT_EQ(coder._LoadFileHeader(true, 0), 0);
    // The state from the timelines block stays, but the data of the entry that contradicts it are
    // not attached.
    EXPECT_FALSE(coder.GetState(0, 0)->IsDataLoaded());
    EXPECT_NE(cap.TextInColour(12).find("_PrecompiledRAtomManag::_CheckRAtomStateHeaderConsistency: Inconsistent RAtom "
                                        "state properties in file.\n"),
              std::string::npos);
}

// ---------------------------------------------------------------- writing

TEST(YQVVWriter, TimelinesAtTheStartMoveTheData) {
    TempDir dir;
    const std::string p = dir.File("w1.yqvv");
    Coder c;
    // Three timelines of 2, 0 and 1 states; one state with data written first.
    const std::int32_t a = c.GetOrAlloc(Pos(1, 2, 3, 0)), b = c.GetOrAlloc(Pos(4, 5, 6, 0)),
                       d = c.GetOrAlloc(Pos(7, 8, 9, 1));
    (void)b;
    // The result is the state's index within its timeline, which follows start time: 0 here and 1
    // for the later state.
    ASSERT_EQ(c.AddRAtomStateHeader(255, a, PlainState(0, 5)), 0);
    YQVVStateRecord withData = PlainState(5, 9);
    withData.tsegm.width = withData.tsegm.height = 2;
    withData.tsegm.bitsPerTexel = 8;
    withData.tsegm.count = 1;
    withData.tsegm.decodedSize = 4;
    ASSERT_EQ(c.AddRAtomStateHeader(255, a, withData), 1);
    ASSERT_EQ(c.AddRAtomStateHeader(255, d, PlainState(2, 3)), 0);
    const std::uint8_t four[4] = {9, 8, 7, 6};
    ASSERT_EQ(c.GetState(a, 1)->tsegm.InsertFromBuffer(c.Pool(), four, 4, false), 0);
    const std::int32_t rec = c.OpenFile(p.c_str(), STREAMING_WRITE_AT_START, 1, 255);
    // Only the second state of the first timeline is written, so the others show what happens to
    // states that have no data in the file.
    const std::int32_t one[1][2] = {{a, 1}};
    ASSERT_EQ(c.WriteRAtomStatesBlock(rec, one, 1, DATA_ENCODING_RAW), 0);
    // At this point the file has no file header, so the data follow the 20-byte block header and
    // the 72-byte entry header directly.
    EXPECT_EQ(c.GetState(a, 1)->dataOffset, 20u + 72u);
    // ReadAll uses a handle of its own, so the writer's buffered bytes must reach the file first.
    std::fflush(c.files[std::size_t(rec)].file.get());
    const auto data = ReadAll(p);
    ASSERT_EQ(data.size(), 20u + 72u + 4u);

    ASSERT_EQ(c._WriteFileRAtomTimelines(rec, false), 3);
    EXPECT_EQ(c._WriteFileRAtomTimelines(rec, false), 0); // done already: nothing written
    const auto file = ReadAll(p);
    // The space taken at the front: file header, block header, 3 timeline records of 20 and 3
    // state records of 52. Every data offset grows by this amount.
    const std::size_t room = 32 + 20 + 60 + 156; // 268
    ASSERT_EQ(file.size(), room + data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + std::ptrdiff_t(room)));
    // Byte-exact header and timelines block.
    Bytes expect;
    expect.Header(0, 40000).Block(1, ~0ull, 3).Timeline(1, 2, 3, 0, 2).Timeline(4, 5, 6, 0, 0).Timeline(7, 8, 9, 1, 1);
    YQVVStateRecord s0 = PlainState(0, 5), s1 = withData, s2 = PlainState(2, 3);
    // Offsets are moved for states without data too: 0 becomes 268. The written state goes from 92
    // to 360.
    s0.dataOffset = room;
    s1.dataOffset = room + 92;
    s1.tsegm.storedSize = 4; // written with the data
    s2.dataOffset = room;
    expect.Put(s0).Put(s1).Put(s2);
    ASSERT_EQ(expect.b.size(), room);
    EXPECT_TRUE(std::equal(expect.b.begin(), expect.b.end(), file.begin()));
    // The coder's own record must move along with the file; otherwise a later reload from this
    // coder would read the old place.
    EXPECT_EQ(c.GetState(a, 1)->dataOffset, room + 92);
    c.Close();

    // The file reads back; the state's data reload from the moved offset.
    Coder r;
    Open(r, p);
    ASSERT_EQ(r._LoadFileHeader(false, 0), 0);
    const std::int32_t t = r.FindTimeline(Pos(1, 2, 3, 0));
    ASSERT_EQ(r._SeekAndLoadRAtomStateData(0, t, 1, true, 0), 0);
    std::uint8_t got[4] = {};
    r.GetState(t, 1)->tsegm.SerializeTo(r.Pool(), got, nullptr);
    EXPECT_EQ(std::memcmp(got, four, 4), 0);

    // Offsets a lying record may carry: below the entry header, at the bottom of the
    // signed range (stepping back over the header must not wrap) and past the end.
    const std::uint64_t wrong[] = {10u, 0x8000000000000000ull, 0x8000000000000010ull, ~0ull, 1ull << 40};
    for (const std::uint64_t offset : wrong) {
        SCOPED_TRACE(offset);
        for (const bool check : {true, false}) {
            if (offset == 10u && !check) continue; // without the check, byte 10 is a readable place
            // The data were loaded above, or the state would still count as loaded when the
            // failing read returns.
            r._ReleaseRAtomStateStorableData(t, 1, false);
            r.GetState(t, 1)->dataOffset = offset;
            EXPECT_EQ(r._SeekAndLoadRAtomStateData(0, t, 1, check, 0), -1);
            EXPECT_FALSE(r.GetState(t, 1)->IsDataLoaded());
        }
    }
}

// The bytes of a file with the timelines at the end, against a layout worked out from
// the format's tables apart from the code's records (Python's struct, little-endian,
// packed): header with timing, period, placement 2 and the first timelines block's
// offset; the states block with its entry header, texels and gelms; the timelines block
// with its all-ones size, two timeline records (entity 0) and the one state record.
TEST(YQVVWriter, BytesOfATimelinesAtTheEndFile) {
    static const char kExpected[] =
        "595156560000000001000000010000003582000002000000d000000000000000424c434b020000009c00000000000000"
        "01000000fdffffff0200000005000000020000000100000008000000090000007c000000000000000404010020020000"
        "3c0000003c00000001000400030008200d2d0d00180000001800000001080f161d242b323940474e555c636a71787f86"
        "8d949ba2a9b0b7bec5ccd3dae1e8eff6fd040b121920272e353c434a51585f666d747b828990979ec8c7c6c5c4c3c2c1"
        "c0bfbebdbcbbbab9b8b7b6b5b4b3b2b1424c434b01000000ffffffffffffffff02000000fdffffff0200000005000000"
        "0200000001000000010000000000000000000000000000000000000008000000090000007c0000000000000004040100"
        "200200003c0000003c00000001000400030008200d2d0d001800000018000000";
    std::vector<std::uint8_t> expected;
    // Turns two hex digits at a time into a byte and stops at the terminating zero, so the text
    // needs an even number of digits.
    for (std::size_t i = 0; kExpected[i]; i += 2)
        expected.push_back(std::uint8_t(std::stoi(std::string(kExpected + i, 2), nullptr, 16)));
    // States block 20 + 72 + 60 + 24 after the 32-byte header puts the timelines block at 208; its
    // 20 + 2 * 20 + 52 bytes bring the file to 320.
    ASSERT_EQ(expected.size(), 320u);

    TempDir dir;
    const std::string p = dir.File("bytes.yqvv");
    Coder c;
    const std::int32_t a = c.GetOrAlloc(Pos(-3, 2, 5, 2)), b = c.GetOrAlloc(Pos(1, 0, 0, 0));
    // The timelines are written in slot order, so the expected bytes hold only if these two get
    // slots 0 and 1.
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    YQVVStateRecord r = PlainState(8, 9);
    r.tsegm.width = r.tsegm.height = 4;
    r.tsegm.count = 1;
    r.tsegm.bitsPerTexel = 32;
    r.tsegm.sampleFormat = FORMAT_S3TC_DXT1;
    // 4 bytes short of the 64 of a whole tsegm, so the file must hold exactly the decoded size
    // with no filling.
    r.tsegm.decodedSize = 60;
    r.geom.gchunkCount = 1;
    r.geom.gelmsPerGChunk = 4;
    r.geom.gelmCount = 3;
    r.geom.bytesPerGElm = 8;
    r.geom.a1 = 32;
    r.geom.a2 = 13;
    r.geom.b1 = 45;
    r.geom.b2 = 13;
    r.geomDecodedSize = 24;
    ASSERT_EQ(c.AddRAtomStateHeader(255, a, r), 0);
    // The reserved byte of a position taken from another file is written 0 all the same.
    c.timelineMan.slots[std::size_t(a)].pos.spare = 7;
    std::uint8_t texels[60], gelms[24];
    for (int i = 0; i < 60; ++i) texels[i] = std::uint8_t(i * 7 + 1);
    for (int i = 0; i < 24; ++i) gelms[i] = std::uint8_t(200 - i);
    auto* st = c.GetState(a, 0);
    ASSERT_EQ(st->tsegm.InsertFromBuffer(c.Pool(), texels, 60, false), 0);
    ASSERT_EQ(st->geom.InsertFromBuffer(c.Pool(), gelms, 24, false), 0);
    const std::int32_t rec = c.OpenFile(p.c_str(), STREAMING_WRITE_AT_END, 1, 255);
    ASSERT_GE(rec, 0);
    // Both values differ from the defaults, so the comparison would show a header written without
    // them.
    c.SetTiming(rec, TIMING_MS, 33333);
    const std::int32_t one[1][2] = {{a, 0}};
    ASSERT_EQ(c.WriteRAtomStatesBlock(rec, one, 1, DATA_ENCODING_RAW), 0);
    // The second timeline has no states but is written and counted all the same.
    ASSERT_EQ(c._WriteFileRAtomTimelines(rec, true), 2);
    EXPECT_EQ(ReadAll(p), expected);
}

TEST(YQVVWriter, BlocksOf512AndStaticRanges) {
    TempDir dir;
    const std::string p = dir.File("w2.yqvv");
    Coder c;
    // One timeline more than the 512 that fit a block, which forces a second block.
    for (int i = 0; i < 513; ++i) c.GetOrAlloc(Pos(i, 0, 0, 0));
    c.AddRAtomStateHeader(255, 7, PlainState(3, 4));
    // Flag 1 permits writing over the file and flag 2 marks the stream static, which changes the
    // state's time range below.
    const std::int32_t rec = c.OpenFile(p.c_str(), STREAMING_WRITE_AT_START, 1 | 2, 255); // static
    ASSERT_EQ(c._WriteFileRAtomTimelines(rec, true), 513);
    const auto file = ReadAll(p);
    // The header, two block headers, 513 timeline records of 20 bytes and the single state record:
    // 10384 bytes in all.
    ASSERT_EQ(file.size(), 32u + 40u + 10260u + 52u);
    std::uint32_t count;
    // The count follows the tag, the kind and the 8-byte size, 16 bytes into the block header.
    std::memcpy(&count, file.data() + 32 + 16, 4);
    EXPECT_EQ(count, 512u);
    // The state belongs to timeline 7 and so to the first block, which makes the second block
    // start 52 bytes later, at 10344.
    const std::size_t second = 32 + 20 + 512 * 20 + 52;
    EXPECT_EQ(std::memcmp(file.data() + second, "BLCK", 4), 0);
    std::memcpy(&count, file.data() + second + 16, 4);
    EXPECT_EQ(count, 1u);
    YQVVStateRecord st;
    std::memcpy(&st, file.data() + 32 + 20 + 512 * 20, sizeof st);
    // The state was added as 3 to 4; a static stream stores it as covering all time from 0 to the
    // largest 32-bit value.
    EXPECT_EQ(st.start, 0);
    EXPECT_EQ(st.end, 2147483647);
}

TEST(YQVVWriter, TimelinesAtTheEndLeaveTheData) {
    TempDir dir;
    const std::string p = dir.File("w3.yqvv");
    Coder c;
    Fill(c);
    Write(c, p, STREAMING_WRITE_AT_END, DATA_ENCODING_RAW);
    const auto file = ReadAll(p);
    YQVVFileHeader h;
    std::memcpy(&h, file.data(), 32);
    EXPECT_EQ(h.placement, 2u);
    EXPECT_EQ(std::memcmp(file.data() + 32, "BLCK", 4), 0);
    std::uint32_t kind;
    std::memcpy(&kind, file.data() + 36, 4);
    EXPECT_EQ(kind, 2u); // the data stay first
    // With the data first, this offset in the file header is the direct way to the timelines.
    EXPECT_EQ(std::memcmp(file.data() + h.timelinesOffset, "BLCK", 4), 0);
    std::memcpy(&kind, file.data() + h.timelinesOffset + 4, 4);
    EXPECT_EQ(kind, 1u);

    // Without load-all the reader stops at the states block that comes first: no
    // timelines, and the position stays at that block's header.
    Coder r;
    Open(r, p);
    ASSERT_EQ(r._LoadFileHeader(false, 0), 0);
    EXPECT_EQ(r.timelineMan.usedCount, 0);
    EXPECT_EQ(r.files[0].curPos, 32);
    // A second file opened later loads alone; the first is not read again.
    Open(r, p);
    ASSERT_EQ(r._LoadFileHeader(true, 0), 0);
    ExpectStates(r, true);
}

TEST(YQVVWriter, FailureKeepsTheOriginalFile) {
    TempDir dir;
    const std::string p = dir.File("w4.yqvv");
    Coder c;
    Fill(c);
    const std::int32_t rec = c.OpenFile(p.c_str(), STREAMING_WRITE_AT_START, 1, 255);
    const auto all = AllStates(c);
    ASSERT_EQ(c.WriteRAtomStatesBlock(rec, reinterpret_cast<const std::int32_t(*)[2]>(all.data()),
                                      std::int32_t(all.size()), DATA_ENCODING_ZSTD),
              0);
    c.files[0].GetFileSize(true);
    // The state of the file after the states block and before any timelines, to compare with after
    // the failed attempt.
    const auto before = ReadAll(p);
    // The temporary file is made beside the record's path: a record naming a folder
    // that does not exist cannot make it.
    char saved[sizeof c.files[0].path];
    // Only the name in the record changes. The file itself stays open, and the original name is
    // put back for the second attempt.
    std::memcpy(saved, c.files[0].path, sizeof saved);
    std::snprintf(c.files[0].path, sizeof c.files[0].path, "%s", (dir.File("none") + "/w4.yqvv").c_str());
    LegacyLogCapture cap;
    EXPECT_EQ(c._WriteFileRAtomTimelines(rec, false), -1);
    EXPECT_EQ(ReadAll(p), before);
    // The record must return to its idle state after the failure, or the retry below could not
    // write the four timelines.
    EXPECT_EQ(c.files[0].writingState, 0u);
    std::memcpy(c.files[0].path, saved, sizeof saved);
    // Files beside the target that happen to carry a temporary-looking name are left
    // alone, links included.
    WriteAll(p + ".tmp", {42});
    fs::create_symlink(p + ".tmp", p + ".tmp.link");
    EXPECT_EQ(c._WriteFileRAtomTimelines(rec, true), 4);
    EXPECT_EQ(ReadAll(p + ".tmp"), (std::vector<std::uint8_t>{42}));
    // Counts everything in the folder except the target, so the two files made above must be all
    // there is.
    std::size_t besideCount = 0;
    for (const auto& e : fs::directory_iterator(fs::path(p).parent_path())) besideCount += e.path() != fs::path(p);
    EXPECT_EQ(besideCount, 2u) << "no temporary file left behind";
    Coder r;
    Open(r, p);
    ASSERT_EQ(r._LoadFileHeader(true, 0), 0);
    ExpectStates(r, true);
}

// ---------------------------------------------------------------- round trips

TEST(YQVVRoundTrip, EveryPlacementEncodingAndLoadMode) {
    TempDir dir;
    struct Case {
        std::uint32_t mode;
        DataEncoding encoding;
        // Off only for files with the timelines at the start. With the timelines at the end, a
        // reader without load-all stops at the states block and finds no timelines, so the lookups
        // below would fail.
        bool loadAll;
        std::uint32_t openFlags;
    } cases[] = {
        {STREAMING_WRITE_AT_START, DATA_ENCODING_RAW, true, 0},
        {STREAMING_WRITE_AT_START, DATA_ENCODING_ZSTD, false, 0},
        {STREAMING_WRITE_AT_START, DATA_ENCODING_LZMA, false, 256},
        {STREAMING_WRITE_AT_END, DATA_ENCODING_ZSTD, true, 256},
        {STREAMING_WRITE_AT_END, DATA_ENCODING_LZMA, true, 0},
    };
    int n = 0;
    for (const Case& k : cases) {
        const std::string p = dir.File(("rt" + std::to_string(n++) + ".yqvv").c_str());
        {
            // The writer lives in a scope of its own, so its file is closed and complete before
            // the reader opens it.
            Coder w;
            Fill(w);
            Write(w, p, k.mode, k.encoding);
        }
        Coder r;
        const std::int32_t rec = Open(r, p, k.openFlags);
        ASSERT_EQ(rec, 0);
        EXPECT_EQ(r.files[0].ramSize > 0, k.openFlags == 256);
        ASSERT_EQ(r._LoadFileHeader(k.loadAll, 0), 0);
        // Without load-all the headers are all present but no state may have its data yet.
        ExpectStates(r, k.loadAll);
        // Load on demand, release, load again.
        for (const Filled& f : kStates) {
            const std::int32_t t = r.FindTimeline(f.pos);
            const std::int32_t s = SortedRangeIndex::Find(*r.GetTimeline(t), f.start);
            auto* st = r.GetState(t, s);
            if (!st->IsDataLoaded()) {
                // The first load checks the entry header in the file against the state; the reload
                // after the release goes without that check, so both ways are used.
                ASSERT_EQ(r._SeekAndLoadRAtomStateData(st->sourceFile, t, s, true, 0), 0);
            }
            r._ReleaseRAtomStateStorableData(t, s, false);
            ASSERT_EQ(r._SeekAndLoadRAtomStateData(st->sourceFile, t, s, false, 0), 0);
        }
        // Run again after releasing and reloading, which shows that the reloaded bytes equal the
        // first ones.
        ExpectStates(r, true);
        LegacyLogCapture cap;
        r.PrintStreamInfo();
        EXPECT_NE(cap.Text().find("  RASTs:        6\n"), std::string::npos);
        EXPECT_NE(cap.Text().find("  geom RATLs:   4\n"), std::string::npos);
    }
}

TEST(YQVVRoundTrip, InterleavedFilesKeepTheirStatesBlocksOnly) {
    TempDir dir;
    const std::string p = dir.File("i.yqvv");
    {
        Coder w;
        Fill(w);
        // In this mode no timelines block is written at the end: the final call returns 0 and only
        // warns.
        const std::int32_t rec = w.OpenFile(p.c_str(), STREAMING_WRITE_INTERLEAVED, 1, 255);
        const auto all = AllStates(w);
        ASSERT_EQ(w.WriteRAtomStatesBlock(rec, reinterpret_cast<const std::int32_t(*)[2]>(all.data()),
                                          std::int32_t(all.size()), DATA_ENCODING_ZSTD),
                  0);
        LegacyLogCapture cap;
        EXPECT_EQ(w._WriteFileRAtomTimelines(rec, true), 0);
        EXPECT_EQ(cap.TextInColour(14), "Warning: _PrecompiledRAtomManag::_WriteFileRAtomTimelines: RAtom timelines "
                                        "not written after all work has been done in the PLACEMENT_INTERLEAVED "
                                        "mode.\n");
    }
    Coder r;
    Open(r, p);
    ASSERT_EQ(r._LoadFileHeader(true, 0), 0);
    EXPECT_EQ(r.files[0].placement, 3u);
    // Each entry of the states block names its timeline's position, which is enough to rebuild all
    // timelines and states without a timelines block.
    ExpectStates(r, true);
}

TEST(YQVVRoundTrip, LinkCoderTakesStatesAsTheClientDoes) {
    Coder link;
    const std::int32_t rec = link.OpenLink("dummy", STREAMING_LINK, 2, 255);
    ASSERT_EQ(rec, 0);
    link.SetTiming(rec, TIMING_BY_CHANGE, 40000);
    Fill(link); // states with source 255, data in memory
    ExpectStates(link, true);
    Coder::StreamInfo info;
    link.GetStreamInfo(info);
    EXPECT_EQ(info.timingMode, int(TIMING_BY_CHANGE));
    EXPECT_EQ(info.framePeriod, 40000);
    // A state without data reloads as loaded at once.
    const std::int32_t t = link.FindTimeline(Pos(-3, 2, 5, 2));
    EXPECT_EQ(link._SeekAndLoadRAtomStateData(255, t, 0, false, 0), 0);
}

// ---------------------------------------------------------------- records and buffer

TEST(YQVVFiles, OpeningAndRamCopy) {
    TempDir dir;
    LegacyLogCapture cap;
    Coder c;
    const std::string p = dir.File("r.bin");
    EXPECT_EQ(c.OpenFile(p.c_str(), 0, 0, 255), -1);
    EXPECT_EQ(c.OpenFile(p.c_str(), 4, 0, 255), -1);
    EXPECT_NE(cap.Text().find("_PrecompiledRAtomManag::OpenFile: Invalid streaming mode specified.\n"),
              std::string::npos);
    EXPECT_EQ(c.OpenFile(p.c_str(), STREAMING_READ_FILE, 1, 255), -1);
    EXPECT_NE(cap.Text().find("_PrecompiledRAtomManag::OpenFile: Can't rewrite file if not writing to file.\n"),
              std::string::npos);
    EXPECT_EQ(Open(c, p), -1); // missing: no record left behind
    // A failed open must not use up a record: the successful open further down expects index 0.
    EXPECT_TRUE(c.files.empty());
    const std::string longPath = dir.path.string() + "/" + std::string(520, 'x');
    EXPECT_EQ(c.OpenFile(longPath.c_str(), STREAMING_WRITE_AT_END, 1, 255), -1);
    EXPECT_TRUE(c.files.empty());

    // One byte more than 65536, so the RAM copy needs a second block that holds a single byte.
    std::vector<std::uint8_t> bytes(65537);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 31);
    WriteAll(p, bytes);
    ASSERT_EQ(Open(c, p, 256), 0);
    auto& f = c.files[0];
    ASSERT_EQ(f.ramBlocks.size(), 2u);
    EXPECT_EQ(f.ramSize, 65537u);
    ASSERT_TRUE(f.Seek(65530));
    std::uint8_t got[20] = {};
    // 65537 - 65530 leaves 7 bytes; with an item size of 1 the read delivers these and returns
    // their number, as fread does.
    EXPECT_EQ(f.Read(got, 1, 20), 7u); // item by item up to the end
    EXPECT_EQ(std::memcmp(got, bytes.data() + 65530, 7), 0);
    ASSERT_TRUE(f.Seek(65520));
    EXPECT_EQ(f.Read(got, 20, 1), 0u); // one item of 20 would pass the end
    // Seeks again so that the next read does not depend on where the refused one left the
    // position.
    ASSERT_TRUE(f.Seek(65520));
    // 65520 + 17 = 65537 ends exactly at the end of the file, the longest read that may still
    // succeed from here.
    EXPECT_EQ(f.Read(got, 17, 1), 1u); // crosses the block boundary
    EXPECT_EQ(std::memcmp(got, bytes.data() + 65520, 17), 0);
}

TEST(YQVVFiles, IOBufferGrowth) {
    Coder::_tNonShrinkingBuffer b{Coder::kIOBufferStepWords};
    // 100 bytes round up to 13 words of 8 bytes, while the capacity grows by a whole step of
    // 1048576 words.
    ASSERT_EQ(b.Upsize(100, true, nullptr, 0, 20000000), 0);
    EXPECT_EQ(b.CapacityWords(), 1048576);
    EXPECT_EQ(b.HighWaterWords(), 13);
    // The last byte asked for; it must survive the growth below.
    b.Bytes()[99] = 42;
    // 9 MB is 1179648 words, more than one step, so the capacity goes to two. With false as the
    // second argument the high-water mark stays at 13.
    ASSERT_EQ(b.Upsize(9 << 20, false, nullptr, 0, 20000000), 0);
    EXPECT_EQ(b.CapacityWords(), 2097152);
    EXPECT_EQ(b.HighWaterWords(), 13);
    EXPECT_EQ(b.Bytes()[99], 42);
    ASSERT_EQ(b.Upsize(10, true, nullptr, 0, 20000000), 0);
    EXPECT_EQ(b.CapacityWords(), 2097152); // never shrinks
}

TEST(YQVVFiles, SeekFailuresAreReportedOnce) {
    TempDir dir;
    const std::string p = dir.File("s.yqvv");
    // Just the 32-byte header, so there is nothing in the file that a state could load.
    WriteAll(p, Bytes().Header().b);
    Coder c;
    ASSERT_EQ(Open(c, p), 0);
    const std::int32_t t = c.GetOrAlloc(Pos(0, 0, 0, 0));
    YQVVStateRecord r = PlainState(0, 1);
    r.tsegm.width = r.tsegm.height = 2;
    r.tsegm.bitsPerTexel = 8;
    r.tsegm.count = 1;
    r.tsegm.decodedSize = 4;
    r.dataOffset = 10; // minus the 72-byte entry header: before the file's start
    // Source 0 ties the state to the opened file, in contrast to the 255 used for states filled
    // from memory.
    ASSERT_EQ(c.AddRAtomStateHeader(0, t, r), 0);
    LegacyLogCapture cap;
    EXPECT_EQ(c._SeekAndLoadRAtomStateData(0, t, 0, true, 0), -1);
    const std::string first = cap.Text();
    cap.Clear();
    // The second attempt must fail just like the first; only the log message is left out, so
    // callers still learn of the failure from the return value.
    EXPECT_EQ(c._SeekAndLoadRAtomStateData(0, t, 0, true, 0), -1);
    EXPECT_TRUE(cap.Text().find("Failed to seek to") == std::string::npos);
    (void)first;
}

