/*
 * Exercises string handles whose entries live in a shared table and whose text sits in buffers of
 * fixed size classes. Setting, appending or reserving picks the class from the bytes needed,
 * terminator included, and moves the text when the class changes. A handle finds its entry by
 * index, and the tests return entries with Free. Odd handles, threads sharing the table and sizes
 * too large to serve are covered as well.
 */
#include "kq_t/TStr2.h"

#include "kq_t/TCont.h"
#include "kq_t/TLogStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

// Looks the size up by index, so the handle must hold an entry when this is called.
int BufSize(const TStr2& s) { return TStr2Table::BufferSize(s.index); }

// The argument is in bytes. From 16 on, the classes alternate between powers of two and one and a
// half times them: 16, 24, 32, 48, 64, 96. There is no class of 12, so 9 to 16 bytes share one.
TEST(TStr2, SizeClasses) {
    const std::pair<int, int> cases[] = {
        {1, 8},     {8, 8},     {9, 16},    {12, 16},   {16, 16},   {17, 24},   {25, 32},
        {33, 48},   {49, 64},   {65, 96},   {97, 128},  {129, 192}, {192, 192}, {193, 256},
        {257, 384}, {385, 512}, {513, 768}, {769, 1024}, {1025, 1536}};
    for (auto [n, cls] : cases) EXPECT_EQ(_TStr2Elm::SizeClass(n), cls) << n;
}

// The terminator counts: 7 characters need 8 bytes and still fit the smallest class, 8 characters
// need 9 and move up to 16.
TEST(TStr2, SetPicksBufferByLength) {
    const std::pair<int, int> cases[] = {{7, 8}, {8, 16}, {11, 16}, {15, 16}, {191, 192}, {192, 256}};
    for (auto [chars, cls] : cases) {
        TStr2 s;
        const std::string text(std::size_t(chars), 'a');
        ASSERT_EQ(s.Set(text.c_str()), 0);
        EXPECT_EQ(BufSize(s), cls) << chars;
        EXPECT_STREQ(s.GetStr(), text.c_str());
        EXPECT_EQ(s.text, s.GetStr());
        s.Free();
    }
}

TEST(TStr2, SmallBuffersComeFromTheirPools) {
    TStr2 s;
    ASSERT_EQ(s.Set("short"), 0);
    TCont* pool8 = GetTypeRecord<_TStr2Elm::_Buf<8>>();
    ASSERT_NE(pool8, nullptr);
    // Taken while s holds its buffer. The comparison below is relative, so buffers held elsewhere
    // do not matter as long as none changes in between.
    const std::uint32_t used = pool8->GetUsedCount();
    EXPECT_GE(used, 1u);
    s.Free();
    EXPECT_EQ(pool8->GetUsedCount(), used - 1);
}

TEST(TStr2, TextMovesBetweenSizeClasses) {
    TStr2 s;
    ASSERT_EQ(s.Set(std::string(100, 'x').c_str()), 0);
    EXPECT_EQ(BufSize(s), 128);
    // A shorter text also gives up the large buffer: 101 bytes took 128, and 6 bytes take 8.
    ASSERT_EQ(s.Set("hello"), 0);
    EXPECT_EQ(BufSize(s), 8);
    EXPECT_STREQ(s.GetStr(), "hello");
    s.Free();
}

TEST(TStr2, SetWithOwnTextOrPartOfIt) {
    TStr2 s;
    ASSERT_EQ(s.Set("abcdefghijklmnopqrstuvwxyz"), 0);
    const char* own = s.GetStr();
    // Setting a handle to its own text must keep the buffer, as the pointer check shows.
    EXPECT_EQ(s.Set(own), 0); // nothing changes
    EXPECT_EQ(s.GetStr(), own);
    // A source inside the buffer (moving to a smaller class) is copied correctly.
    ASSERT_EQ(s.Set(own + 20), 0);
    // The source began at offset 20 of the old 32-byte buffer while the text moved to one of 8, so
    // it had to be copied before the old buffer was given up.
    EXPECT_STREQ(s.GetStr(), "uvwxyz");
    EXPECT_EQ(BufSize(s), 8);
    // The source is the handle's own text here as well, and 13 bytes no longer fit into 8, so the
    // buffer is replaced during the append.
    ASSERT_EQ(s.Append(s.GetStr()), 0);
    EXPECT_STREQ(s.GetStr(), "uvwxyzuvwxyz");
    s.Free();
}

// Appending "" to a fresh handle gives it an entry with an empty text, while two null parts in
// SetConcat leave the text null. Appending null changes nothing. 3 + 20 characters and the
// terminator fill the class of 24 exactly.
TEST(TStr2, AppendAndConcat) {
    TStr2 s;
    ASSERT_EQ(s.Append(""), 0);
    ASSERT_GE(s.index, 1);
    EXPECT_STREQ(s.GetStr(), "");
    ASSERT_EQ(s.Append("abc"), 0);
    ASSERT_EQ(s.Append(nullptr), 0);
    ASSERT_EQ(s.Append(std::string(20, 'd').c_str()), 0);
    EXPECT_EQ(std::string(s.GetStr()), "abc" + std::string(20, 'd'));
    EXPECT_EQ(BufSize(s), 24);
    s.Free();

    TStr2 c;
    c.SetConcat("foo", nullptr);
    EXPECT_STREQ(c.GetStr(), "foo");
    c.Free();
    TStr2 d;
    d.SetConcat(nullptr, nullptr);
    EXPECT_GE(d.index, 1); // the entry is taken, without a buffer
    EXPECT_EQ(d.GetStr(), nullptr);
    d.Free();
    TStr2 e;
    e.SetConcat("left-", "right");
    EXPECT_STREQ(e.GetStr(), "left-right");
    EXPECT_EQ(BufSize(e), 16);
    e.Free();
}

// Reserve counts bytes, so 5 gives the class of 8 and cuts 40 characters down to 7 plus the
// terminator.
TEST(TStr2, ReserveKeepsOrCutsText) {
    TStr2 s;
    ASSERT_EQ(s.Set("abc"), 0);
    ASSERT_EQ(s.Reserve(20, true), 0);
    EXPECT_EQ(BufSize(s), 24);
    EXPECT_STREQ(s.GetStr(), "abc");
    ASSERT_EQ(s.Set(std::string(40, 'z').c_str()), 0);
    ASSERT_EQ(s.Reserve(5, true), 0); // shrinks to 8 bytes: 7 characters survive
    EXPECT_STREQ(s.GetStr(), "zzzzzzz");
    s.Free();
}

TEST(TStr2, EmptyAndZeroFilledHandles) {
    TStr2 constructed;
    EXPECT_EQ(constructed.GetStr(), nullptr);
    EXPECT_EQ(constructed.index, -1);
    struct Owner {
        TStr2 name;
    };
    alignas(Owner) unsigned char raw[sizeof(Owner)];
    // Stands for an owner whose memory was zeroed without running constructors. Index 0 must
    // therefore mean "no entry", just like the -1 a constructor sets; used entries start at 1.
    std::memset(raw, 0, sizeof raw);
    auto* zeroed = reinterpret_cast<Owner*>(raw);
    EXPECT_EQ(zeroed->name.GetStr(), nullptr);
    zeroed->name.Free(); // frees nothing, empties the handle
    EXPECT_EQ(zeroed->name.index, -1);

    TStr2 outside;
    outside.index = 1 << 30; // outside the table: reads as no text
    EXPECT_EQ(outside.GetStr(), nullptr);
    // A handle with an unusable index is given a fresh entry instead of failing.
    ASSERT_EQ(outside.Set("fresh"), 0);
    EXPECT_STREQ(outside.GetStr(), "fresh");
    outside.Free();
    ReleasePooledString(outside);
    EXPECT_EQ(outside.index, -1);
}

TEST(TStr2, PutStrWritesTheText) {
    // Static because the callback is a plain function pointer, and a lambda without captures can
    // still reach static storage. It is cleared so a repeated run starts empty.
    static std::string got;
    got.clear();
    TLogStream log;
    log.SetCallback([](const char* t) { got += t; });
    TStr2 s;
    log.PutStr(s); // no text: nothing
    ASSERT_EQ(s.Set("named"), 0);
    log.PutStr(s).PutText("!");
    EXPECT_EQ(got, "named!");
    s.Free();
}

TEST(TStr2, ConcurrentThreadsUseTheTable) {
    constexpr int kThreads = 6;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            // Six threads with 200 handles each keep up to 1200 entries in use at once.
            std::vector<TStr2> handles(200);
            for (int round = 0; round < 30; ++round) {
                for (std::size_t i = 0; i < handles.size(); ++i) {
                    // The length runs from 0 to 299 and shifts by one each round, so handles keep
                    // crossing class borders. Thread and handle number at the front show whose
                    // text it is.
                    const std::string v = std::to_string(t) + ":" + std::to_string(i) +
                                          std::string((i * 7 + std::size_t(round)) % 300, '#');
                    if (handles[i].Set(v.c_str()) != 0) ++failures[t];
                }
                // Compares after the whole set is written, so a buffer given to two handles would
                // show up as a wrong text.
                for (std::size_t i = 0; i < handles.size(); ++i) {
                    const std::string v = std::to_string(t) + ":" + std::to_string(i) +
                                          std::string((i * 7 + std::size_t(round)) % 300, '#');
                    const char* got = handles[i].GetStr();
                    if (!got || v != got) ++failures[t];
                    // Frees in every third round, so the next round takes entries and buffers that
                    // other threads may have just returned.
                    if (round % 3 == 2) handles[i].Free();
                }
            }
            for (auto& h : handles) h.Free();
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

} // namespace

// A request that cannot be met returns -1 and leaves text and buffer as they were, down to the
// same address.
TEST(TStr2, SizesNearTwoGibibytesFailAndKeepTheText) {
    TStr2 s;
    ASSERT_EQ(s.Set("kept"), 0);
    const char* buffer = s.text;
    for (int n : {std::numeric_limits<int>::max(), std::numeric_limits<int>::max() - 1, 1 << 30}) {
        EXPECT_EQ(s.Reserve(n, true), -1) << n;
        EXPECT_STREQ(s.GetStr(), "kept") << n;
        EXPECT_EQ(s.text, buffer) << n;
    }
    s.Free();

    // The sizes Set and Append hand to the entry: never cut to int on the way.
    _TStr2Elm e;
    // Works on an entry directly, outside the table. 5 bytes, "four" and its terminator, give a
    // buffer of 8.
    ASSERT_EQ(e.Resize(5, false), 0);
    std::memcpy(e.data, "four", 5);
    for (std::size_t n : {std::size_t(1) << 31, (std::size_t(1) << 31) + 1, (std::size_t(1) << 32) + 8,
                          _TStr2Elm::kMaxBuffer + 1}) {
        // Cut to 32 bits, 2^32 + 8 would become 8, fit the present buffer and wrongly report
        // success.
        EXPECT_EQ(e.Resize(n, true), -1) << n;
        EXPECT_STREQ(e.data, "four") << n;
        EXPECT_EQ(e.len, 8) << n;
    }
    // No handle refers to this entry, so its buffer is released by hand.
    e.Release();
}
