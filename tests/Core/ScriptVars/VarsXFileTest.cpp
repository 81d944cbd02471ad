// Binary forms of the script variable types: exact bytes, versions, wrong tags, short
// and damaged buffers, nesting, deep copies.

#include "VarsTestUtil.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace varstest;

namespace {

class VarsXFile : public ::testing::Test {
protected:
    void SetUp() override { EnsureTypes(); }
};

std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

const char* kShort = "XFile: File data load failed.";
const char* kTag = "XFile: LoadTypeVer: Serializable type mismatch.";
const char* kVersion = "XFile: LoadTypeVer: Serializable version mismatch.";

TEST_F(VarsXFile, EnumBytes) {
    VarEnum e;
    e.values = {"a", "b"};
    e.value = "b";
    XFile f;
    e.XFileWrite(f);
    EXPECT_EQ(f.Data(), Bytes({0x6C, 0x02, 0x01, 0x00, 0x01, 'b', 0x02, 0, 0, 0, 0x01, 'a', 0x01, 'b'}));
    VarEnum back;
    back.XFileRead(f);
    EXPECT_EQ(back.values, e.values);
    EXPECT_EQ(back.value, "b");
    EXPECT_EQ(f.Remaining(), 0u);
}

TEST_F(VarsXFile, VersionsZeroAndOneReadAlikeTwoFails) {
    for (int version : {0, 1}) {
        XFile f(Bytes({0x6C, 0x02, version, 0x00, 0x01, 'x', 0x01, 0, 0, 0, 0x01, 'x'}));
        VarEnum e;
        e.XFileRead(f);
        EXPECT_EQ(e.value, "x");
        EXPECT_EQ(e.values, std::vector<std::string>{"x"});
    }
    XFile f(Bytes({0x6C, 0x02, 0x02, 0x00, 0x01, 'x', 0x01, 0, 0, 0, 0x01, 'x'}));
    VarEnum e;
    EXPECT_EQ(ErrorOf([&] { e.XFileRead(f); }), kVersion);
}

TEST_F(VarsXFile, WrongTagIsTypeMismatch) {
    VarList l;
    XFile f;
    l.XFileWrite(f);
    VarTable t;
    EXPECT_EQ(ErrorOf([&] { t.XFileRead(f); }), kTag);
}

TEST_F(VarsXFile, TableBytesSkipEmptyValuesAndKeepEditOrder) {
    VarTable t;
    t.values["x"] = Empty();
    t.values["y"] = Int32(5);
    t.values["z"] = nullptr;
    t.orphanedValues["o"] = Text("s");
    t.editOrder = {"y", "x", "y"};
    t.tooltips["y"] = "never stored";
    XFile f;
    t.XFileWrite(f);
    const std::string expected = Bytes({0x6A, 0x02, 0x01, 0x00,                    // tag 618, version 1
                                        0x01, 0, 0, 0,                             // one typed value
                                        0x01, 'y', 0x05, 0x00, 0x05, 0, 0, 0,      // "y": int32 5
                                        0x01, 0, 0, 0,                             // one orphan
                                        0x01, 'o', 0x0C, 0x00, 0x01, 's',         // "o": string "s"
                                        0x03, 0, 0, 0, 0x01, 'y', 0x01, 'x', 0x01, 'y'});
    EXPECT_EQ(f.Data(), expected);

    VarTable back;
    back.tooltips["keep"] = "kept";
    back.XFileRead(f);
    EXPECT_EQ(back.values.size(), 1u);
    EXPECT_EQ(back.Find("y")->As<int32_t>(), 5);
    EXPECT_EQ(back.orphanedValues.at("o")->As<std::string>(), "s");
    EXPECT_EQ(back.editOrder, (std::vector<std::string>{"y", "x", "y"}));
    EXPECT_EQ(back.tooltips.at("keep"), "kept"); // the record carries no tooltips
}

TEST_F(VarsXFile, ListBytesLeaveOutEmptyElements) {
    VarList l;
    l.byVar.SetInt32(7);
    l.values = {Int32(1), Empty(), Int32(2)};
    XFile f;
    l.XFileWrite(f);
    EXPECT_EQ(f.Data(), Bytes({0x6B, 0x02, 0x01, 0x00, 0x05, 0x00, 7, 0, 0, 0, 0x02, 0, 0, 0, 0x05, 0x00, 1, 0, 0, 0,
                               0x05, 0x00, 2, 0, 0, 0}));
    VarList back;
    back.XFileRead(f);
    ASSERT_EQ(back.values.size(), 2u);
    EXPECT_EQ(back.values[1]->As<int32_t>(), 2);
    EXPECT_EQ(back.byVar.As<int32_t>(), 7);

    VarList none;
    XFile g;
    none.XFileWrite(g);
    EXPECT_EQ(g.Data(), Bytes({0x6B, 0x02, 0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0}));
}

TEST_F(VarsXFile, ListReaderKeepsEmptyElementsThatAreStored) {
    XFile f(Bytes({0x6B, 0x02, 0x01, 0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0x00, 0x00, 0x05, 0x00, 9, 0, 0, 0}));
    VarList l;
    l.XFileRead(f);
    ASSERT_EQ(l.values.size(), 2u);
    EXPECT_FALSE(l.values[0]->HasValue());
    EXPECT_EQ(l.values[1]->As<int32_t>(), 9);
}

TEST_F(VarsXFile, NestedRoundTripThroughEngineValue) {
    auto inner = MakeTable({{"e", Enm(MakeEnum({"p", "q"}, "q"))}, {"l", Lst(MakeList(Text(""), {Text("a")}))}});
    auto outer = MakeTable({{"inner", Tab(inner)}, {"n", Double(2.5)}});
    YQAny v = MakeTableValue(outer);
    XFile f;
    v.XFileWrite(f);
    YQAny back;
    back.XFileRead(f);
    auto t = TableOf(back);
    ASSERT_TRUE(t);
    EXPECT_NE(t, outer);
    auto in = TableOf(*t->Find("inner"));
    ASSERT_TRUE(in);
    EXPECT_EQ(EnumOf(*in->Find("e"))->value, "q");
    EXPECT_EQ(ListOf(*in->Find("l"))->values.at(0)->As<std::string>(), "a");
    EXPECT_EQ(t->Find("n")->As<double>(), 2.5);
}

// Every cut of a valid record fails with the short-data error, never a crash, and a
// reader keeps what it had read before.
TEST_F(VarsXFile, EveryTruncationFailsCleanly) {
    auto inner = MakeTable({{"e", Enm(MakeEnum({"p", "q"}, "q"))}});
    inner->orphanedValues["old"] = Int(3);
    auto outer = MakeTable({{"inner", Tab(inner)}, {"list", Lst(MakeList(Int(0), {Int(1), Int(2)}))}});
    XFile full;
    outer->XFileWrite(full);
    for (size_t n = 0; n < full.Size(); ++n) {
        XFile cut(full.Data().substr(0, n));
        VarTable t;
        EXPECT_EQ(ErrorOf([&] { t.XFileRead(cut); }), kShort) << "cut at " << n;
    }
}

TEST_F(VarsXFile, HugeCountsAreRefusedBeforeSizing) {
    // An enum claiming four billion options in a few bytes.
    XFile f(Bytes({0x6C, 0x02, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
    VarEnum e;
    EXPECT_EQ(ErrorOf([&] { e.XFileRead(f); }), kShort);
    // A list and a table with absurd element counts end at the buffer's end.
    XFile g(Bytes({0x6B, 0x02, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}));
    VarList l;
    EXPECT_EQ(ErrorOf([&] { l.XFileRead(g); }), kShort);
    XFile h(Bytes({0x6A, 0x02, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
    VarTable t;
    EXPECT_EQ(ErrorOf([&] { t.XFileRead(h); }), kShort);
}

TEST_F(VarsXFile, UnknownElementTypeStopsTheRead) {
    // A list whose element names type 1299, which has no reader.
    XFile f(Bytes({0x6B, 0x02, 0x01, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0x13, 0x05, 1, 2, 3}));
    VarList l;
    EXPECT_EQ(ErrorOf([&] { l.XFileRead(f); }), kShort);
}

// A buffer of tables nested 100,000 deep must not exhaust the stack.
TEST_F(VarsXFile, DeepNestingIsRefused) {
    std::string data;
    const int depth = 100000;
    for (int i = 0; i < depth; ++i) data += Bytes({0x6A, 0x02, 0x01, 0x00, 0x01, 0, 0, 0, 0x01, 'k', 0x6A, 0x02});
    XFile f(data.substr(0, data.size() - 2));
    VarTable t;
    EXPECT_EQ(ErrorOf([&] { t.XFileRead(f); }), kShort);

    // Nesting within the limit reads.
    auto root = std::make_shared<VarTable>();
    auto cur = root;
    for (int i = 0; i < 100; ++i) {
        auto next = std::make_shared<VarTable>();
        cur->SetValue("k", Tab(next));
        cur = next;
    }
    XFile ok;
    root->XFileWrite(ok);
    VarTable back;
    back.XFileRead(ok);
    EXPECT_TRUE(back.HasPath(std::vector<std::string>(100, "k")));
}

// A table that holds itself, under one key or several: every walk ends, and the place
// where the table recurs reads as an empty table, the same for one key and for two.
TEST_F(VarsXFile, TableHoldingItselfIsWalkedOnceUnderAnyNumberOfKeys) {
    for (const std::vector<std::string>& keys :
         {std::vector<std::string>{"self"}, std::vector<std::string>{"a", "b"}, std::vector<std::string>{"a", "b", "c", "d"}}) {
        auto t = std::make_shared<VarTable>();
        t->SetValue("n", Int(1));
        for (const std::string& k : keys)
            t->values[k] = Tab(t); // engine code can build it; Set refuses (below)
        XFile f;
        t->XFileWrite(f);
        VarTable back;
        back.XFileRead(f);
        for (const std::string& k : keys) {
            EXPECT_TRUE(back.HasPath({k})) << k;
            EXPECT_FALSE(back.HasPath({k, "n"})) << k; // empty where it recurs
        }
        // Every walk keeps every key, whichever of them leads back.
        auto clone = VarTable::Clone(*t);
        auto merged = VarTable::Merge(t, t);
        SharedValue copy = CopyScriptValue(MakeTableValue(t));
        for (const auto& [walk, result] : {std::pair<const char*, const VarTable*>{"clone", clone.get()},
                                           {"merge", merged.get()}, {"copy", TableOf(*copy).get()}}) {
            EXPECT_EQ(IntOf(*result->Find("n")), 1) << walk;
            for (const std::string& k : keys)
                EXPECT_TRUE(result->HasPath({k})) << walk << " " << k;
        }
        t->UpdateFrom(t);
        EXPECT_EQ(t->values.size(), keys.size() + 1) << "updating from itself keeps the table";
        EXPECT_TRUE(t->orphanedValues.empty());
        for (const std::string& k : keys)
            EXPECT_EQ(TableOf(*t->values.at(k)), t) << k;
        t->UpdateFrom(clone);
        EXPECT_GT(t->MemorySize(), 0u);
        t->Clear(); // breaks the ownership cycle
    }
}

// Shared parts multiply a tree walk: forty tables each holding the next under two keys
// would be 2^40 visits. The walk is cut after a fixed number of visits.
TEST_F(VarsXFile, SharedChainsAreWalkedInBoundedTime) {
    auto root = std::make_shared<VarTable>();
    auto cur = root;
    for (int i = 0; i < 40; ++i) {
        auto next = std::make_shared<VarTable>();
        cur->SetValue("a", Tab(next));
        cur->SetValue("b", Tab(next));
        cur = next;
    }
    XFile f;
    root->XFileWrite(f);
    VarTable back;
    back.XFileRead(f);
    EXPECT_TRUE(back.HasPath(std::vector<std::string>(40, "a"))); // written depth first up to the cut
    EXPECT_GT(root->MemorySize(), 0u);
    auto clone = VarTable::Clone(*root);
    clone->UpdateFrom(root);
    EXPECT_TRUE(clone->HasPath({"a", "a"}));
}

// Storing a value that holds the table would make it hold itself through shared
// references that are never freed: refused, directly and further down.
TEST_F(VarsXFile, SetRefusesValuesThatHoldTheTable) {
    auto t = std::make_shared<VarTable>();
    EXPECT_FALSE(t->SetValue("self", Tab(t)));
    auto inner = MakeTable({{"x", Int(1)}});
    inner->values["up"] = Tab(t);
    EXPECT_FALSE(t->SetValue("inner", Tab(inner)));
    EXPECT_EQ(t->Find("inner"), nullptr);
    EXPECT_TRUE(t->SetValue("other", Tab(MakeTable({{"x", Int(1)}}))));
    inner->values.clear();
}

TEST_F(VarsXFile, RemovePathThroughATableHoldingItself) {
    auto t = std::make_shared<VarTable>();
    t->values["self"] = Tab(t);
    t->SetValue("n", Int(2));
    t->RemovePath({"self", "self"}); // removes the entry once
    EXPECT_EQ(t->Find("self"), nullptr);
    EXPECT_EQ(IntOf(*t->Find("n")), 2);
    t->SetValue("x", Int(3)); // still usable
    EXPECT_EQ(IntOf(*t->Find("x")), 3);
    auto u = std::make_shared<VarTable>();
    u->values["a"] = Tab(u);
    u->values["b"] = Tab(u);
    u->RemovePath(std::vector<std::string>(300, "a"));
    u->RemovePath({"a", "b"});
    EXPECT_EQ(u->Find("b"), nullptr);
    u->Clear();
}

TEST_F(VarsXFile, CopyScriptValueIsDeepAndDropsTooltips) {
    auto t = MakeTable({{"b", Int(1)}, {"a", Tab(MakeTable({{"x", Int(2)}}))}});
    t->orphanedValues["o"] = Int(3);
    t->tooltips["b"] = "tip";
    SharedValue copy = CopyScriptValue(MakeTableValue(t));
    auto c = TableOf(*copy);
    ASSERT_TRUE(c);
    EXPECT_NE(c, t);
    EXPECT_TRUE(c->tooltips.empty());
    EXPECT_EQ(c->editOrder, t->editOrder);
    EXPECT_EQ(IntOf(*c->orphanedValues.at("o")), 3);
    TableOf(*c->Find("a"))->SetValue("x", Int(9));
    EXPECT_EQ(IntOf(*TableOf(*t->Find("a"))->Find("x")), 2);

    EXPECT_FALSE(CopyScriptValue(YQAny())->HasValue());
}

} // namespace
