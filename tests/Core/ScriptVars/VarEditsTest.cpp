// Edits of the script variable types that do not need Lua: selection, removal,
// renaming, clearing, memory size, the shared storage of engine values.

#include "VarsTestUtil.h"

#include <gtest/gtest.h>

using namespace varstest;

namespace {

class VarEdits : public ::testing::Test {
protected:
    void SetUp() override { EnsureTypes(); }
};

TEST_F(VarEdits, EnumSelectionStaysAnOption) {
    VarEnum e;
    e.values = {"a"};
    e.value = "a";
    e.SetValue("b");
    EXPECT_EQ(e.value, "a");
    e.values = {"a", "b", "b"};
    e.SetValue("b");
    EXPECT_EQ(e.value, "b");
}

TEST_F(VarEdits, SetValueAppendsNewKeysToEditOrderOnce) {
    VarTable t;
    EXPECT_FALSE(t.SetValue("", Int(1)));
    EXPECT_TRUE(t.values.empty());
    EXPECT_TRUE(t.SetValue("speed", Int(1)));
    EXPECT_TRUE(t.SetValue("speed", Int(2)));
    EXPECT_EQ(t.editOrder, (std::vector<std::string>{"speed"}));
    EXPECT_EQ(IntOf(*t.Find("speed")), 2);
    // A key already listed but without a value is listed again.
    t.editOrder.push_back("name");
    EXPECT_TRUE(t.SetValue("name", Text("x")));
    EXPECT_EQ(t.editOrder, (std::vector<std::string>{"speed", "name", "name"}));
}

TEST_F(VarEdits, SetValueTakesKeyOutOfOrphans) {
    VarTable t;
    t.orphanedValues["speed"] = Int(7);
    t.tooltips["speed"] = "fast";
    t.SetValue("speed", Int(1));
    EXPECT_TRUE(t.orphanedValues.empty());
    EXPECT_EQ(t.tooltips.at("speed"), "fast");
}

TEST_F(VarEdits, RemoveDropsEveryEditOrderEntry) {
    auto t = MakeTable({{"a", Int(1)}, {"b", Int(2)}});
    t->editOrder = {"a", "b", "a", "c", "a"};
    t->orphanedValues["a"] = Int(3);
    t->tooltips["a"] = "tip";
    t->Remove("a");
    EXPECT_EQ(t->editOrder, (std::vector<std::string>{"b", "c"}));
    EXPECT_FALSE(t->values.count("a"));
    EXPECT_FALSE(t->orphanedValues.count("a"));
    EXPECT_FALSE(t->tooltips.count("a"));
}

TEST_F(VarEdits, RenameRules) {
    auto t = MakeTable({{"a", Int(1)}, {"b", Int(2)}});
    t->editOrder = {"a", "b", "a"};
    t->tooltips["a"] = "tip";
    t->orphanedValues["z"] = Text("old");

    EXPECT_FALSE(t->Rename("a", ""));
    EXPECT_FALSE(t->Rename("missing", "q"));
    EXPECT_TRUE(t->Rename("a", "a"));
    EXPECT_FALSE(t->Rename("a", "b"));
    EXPECT_EQ(t->editOrder, (std::vector<std::string>{"a", "b", "a"}));

    const YQAny* before = t->Find("a");
    EXPECT_TRUE(t->Rename("a", "z"));
    EXPECT_EQ(t->Find("z"), before); // the same value object moved
    EXPECT_EQ(t->Find("a"), nullptr);
    EXPECT_EQ(t->editOrder, (std::vector<std::string>{"z", "b", "z"}));
    EXPECT_TRUE(t->orphanedValues.empty()); // the orphan of the new name is dropped
    EXPECT_EQ(t->tooltips.at("a"), "tip");  // the tooltip stays under the old key
    EXPECT_FALSE(t->tooltips.count("z"));
}

TEST_F(VarEdits, ClearEmptiesAllFour) {
    auto t = MakeTable({{"a", Int(1)}});
    t->orphanedValues["b"] = Int(2);
    t->tooltips["a"] = "x";
    t->Clear();
    EXPECT_TRUE(t->values.empty() && t->orphanedValues.empty() && t->editOrder.empty() && t->tooltips.empty());
}

TEST_F(VarEdits, ListRemoveIgnoresZeroAndPastTheEnd) {
    auto l = MakeList(Int(0), {Int(1), Int(2), Int(3)});
    l->Remove(0);
    l->Remove(4);
    ASSERT_EQ(l->values.size(), 3u);
    l->Remove(2);
    ASSERT_EQ(l->values.size(), 2u);
    EXPECT_EQ(IntOf(*l->values[0]), 1);
    EXPECT_EQ(IntOf(*l->values[1]), 3);
}

TEST_F(VarEdits, AddDefaultGivesIndependentCopyWithTemplateStructure) {
    auto inner = MakeTable({{"b", Int(2)}, {"a", Int(1)}});
    inner->tooltips["a"] = "tip";
    auto l = MakeList(Tab(inner));
    l->AddDefault();
    l->AddDefault();
    ASSERT_EQ(l->values.size(), 2u);
    auto first = TableOf(*l->values[0]);
    ASSERT_TRUE(first);
    EXPECT_NE(first, inner);
    EXPECT_NE(first, TableOf(*l->values[1]));
    EXPECT_EQ(first->editOrder, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(first->tooltips.at("a"), "tip");
    first->SetValue("a", Int(9));
    EXPECT_EQ(IntOf(*inner->Find("a")), 1);

    VarList empty;
    empty.AddDefault();
    ASSERT_EQ(empty.values.size(), 1u);
    EXPECT_FALSE(empty.values[0]->HasValue());
}

TEST_F(VarEdits, EngineValueCopiesShareTheObject) {
    YQAny a;
    ASSERT_TRUE(a.Init(618));
    auto t = TableOf(a);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->values.empty());
    YQAny b(a);
    TableOf(b)->SetValue("k", Int(1));
    EXPECT_NE(t->Find("k"), nullptr);
    EXPECT_EQ(YQAny::TypeName(a), "VarTable");
    EXPECT_EQ(YQAny::TypeId(a), 618);
    EXPECT_EQ(YQAny::TypeName(YQAny()), "Invalid");
    EXPECT_EQ(YQAny::TypeId(YQAny()), 0);
    EXPECT_EQ(ListOf(a), nullptr);
    EXPECT_EQ(EnumOf(a), nullptr);
}

TEST_F(VarEdits, MemorySizeCountsEntriesOrderAndTooltips) {
    VarTable t;
    EXPECT_EQ(t.MemorySize(), 72u);
    t.values["a"] = Int(1);
    t.values["none"] = nullptr; // an entry without a value object counts nothing
    t.orphanedValues["b"] = Empty();
    const uint64_t entries = 72 + 16 + 16;
    EXPECT_EQ(t.MemorySize(), entries);
    t.editOrder.reserve(3);
    t.tooltips["k"] = "text";
    const uint64_t tips = t.tooltips.begin()->first.capacity() + t.tooltips.begin()->second.capacity();
    EXPECT_EQ(t.MemorySize(), entries + 32 * t.editOrder.capacity() + tips);

    // A nested table reports its own size through its type's memory operation.
    auto inner = std::make_shared<VarTable>();
    VarTable outer;
    outer.values["t"] = Tab(inner);
    EXPECT_EQ(outer.MemorySize(), 72u + 16u + 72u);
}

TEST_F(VarEdits, SameVarType) {
    EXPECT_TRUE(IsSameVarType(*Int(1), *Int(5)));
    EXPECT_FALSE(IsSameVarType(*Int(1), *Int32(1)));
    EXPECT_TRUE(IsSameVarType(YQAny(), YQAny()));
    EXPECT_TRUE(IsSameVarType(*Tab(MakeTable({{"a", Int(1)}})), *Tab(std::make_shared<VarTable>())));
    EXPECT_TRUE(IsSameVarType(*Link(901), *Link(901)));
    EXPECT_FALSE(IsSameVarType(*Link(901), *Link(152)));
}

} // namespace

namespace {

// Destroying the head of a long chain of shared tables and lists must not recurse once
// per link (a million links overflowed the stack). Built by appending at the tail, so
// the refusal of self-holding values checks an empty value each time.
TEST_F(VarEdits, AMillionLinkedTablesAndListsAreFreedWithoutDeepRecursion) {
    constexpr int kLinks = 1000000;
    std::weak_ptr<VarTable> lastTable;
    std::weak_ptr<VarList> lastList;
    {
        auto head = std::make_shared<VarTable>();
        VarTable* tailTable = head.get();
        VarList* tailList = nullptr;
        for (int i = 0; i < kLinks; ++i) {
            // Tables and lists alternate; every third list holds the next table as its
            // template, the others as an element.
            if (tailTable != nullptr) {
                auto list = std::make_shared<VarList>();
                ASSERT_TRUE(tailTable->SetValue("next", std::make_shared<YQAny>(MakeListValue(list))));
                tailList = list.get();
                tailTable = nullptr;
                lastList = list;
            } else {
                auto table = std::make_shared<VarTable>();
                if (i % 3 == 0)
                    tailList->byVar = MakeTableValue(table);
                else
                    tailList->values.push_back(std::make_shared<YQAny>(MakeTableValue(table)));
                tailTable = table.get();
                tailList = nullptr;
                lastTable = table;
            }
        }
        EXPECT_FALSE(lastTable.expired());
        EXPECT_FALSE(lastList.expired());
    } // the head goes here, and with it the whole chain
    EXPECT_TRUE(lastTable.expired());
    EXPECT_TRUE(lastList.expired());
}

TEST_F(VarEdits, ReleasingPartOfAChainKeepsWhatIsStillShared) {
    // A chain a -> b -> c, with c also held from outside: dropping a frees a and b only.
    auto a = std::make_shared<VarTable>();
    auto b = std::make_shared<VarTable>();
    auto c = std::make_shared<VarTable>();
    ASSERT_TRUE(c->SetValue("v", Int(7)));
    ASSERT_TRUE(a->SetValue("next", std::make_shared<YQAny>(MakeTableValue(b))));
    ASSERT_TRUE(b->SetValue("next", std::make_shared<YQAny>(MakeTableValue(c))));
    std::weak_ptr<VarTable> wb = b;
    b.reset();
    a.reset();
    EXPECT_TRUE(wb.expired());
    ASSERT_NE(c->Find("v"), nullptr);
    EXPECT_EQ(IntOf(*c->Find("v")), 7);
    EXPECT_EQ(c.use_count(), 1);
}

} // namespace
