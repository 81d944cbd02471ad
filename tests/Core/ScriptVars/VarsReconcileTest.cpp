// Reconciliation of stored script variables with declarations, merging of overrides,
// deep copies and key paths.

#include "VarsTestUtil.h"

#include <gtest/gtest.h>

using namespace varstest;

namespace {

class VarsReconcile : public ::testing::Test {
protected:
    // The registration behind this call runs once per process, so repeating it before each test is
    // cheap and lets a single test run alone.
    void SetUp() override { EnsureTypes(); }
};

TEST_F(VarsReconcile, ValuesSurviveWhileTheirTypeMatches) {
    // UpdateFrom treats its argument as the declaration: the stored 3 wins over the declared 1
    // because both are int64, while "name", which the stored table lacks, arrives with its default
    // "a".
    auto stored = MakeTable({{"speed", Int(3)}});
    stored->UpdateFrom(MakeTable({{"speed", Int(1)}, {"name", Text("a")}}));
    EXPECT_EQ(IntOf(*stored->Find("speed")), 3);
    EXPECT_EQ(stored->Find("name")->As<std::string>(), "a");

    // This raw pointer stays valid across the next update because the value object moves into
    // orphanedValues instead of being freed; the identity checks below rely on that.
    const YQAny* speedObject = stored->Find("speed");
    stored->UpdateFrom(MakeTable({{"name", Text("b")}}));
    EXPECT_EQ(stored->Find("speed"), nullptr);
    EXPECT_EQ(stored->orphanedValues.at("speed").get(), speedObject);
    EXPECT_EQ(stored->Find("name")->As<std::string>(), "a");
    EXPECT_EQ(stored->editOrder, (std::vector<std::string>{"name"}));

    // "speed" is declared again with default 1, but the orphan of the same type comes back with
    // its 3, and the now undeclared "name" goes aside in turn.
    stored->UpdateFrom(MakeTable({{"speed", Int(1)}}));
    EXPECT_EQ(stored->Find("speed"), speedObject); // the same object came back
    EXPECT_EQ(IntOf(*stored->Find("speed")), 3);
    EXPECT_FALSE(stored->orphanedValues.count("speed"));
    EXPECT_TRUE(stored->orphanedValues.count("name"));
}

// A live value whose type differs from the declared one is dropped, not orphaned: the text "fast"
// gives way to the integer 1.
TEST_F(VarsReconcile, ValueOfAnotherTypeTakesTheDeclaredDefault) {
    auto stored = MakeTable({{"speed", Text("fast")}});
    auto declared = MakeTable({{"speed", Int(1)}});
    stored->UpdateFrom(declared);
    EXPECT_EQ(IntOf(*stored->Find("speed")), 1);
    EXPECT_NE(stored->Find("speed"), declared->Find("speed")); // an independent copy
    EXPECT_TRUE(stored->orphanedValues.empty());
}

// Here the mismatch sits among the orphans, so the key ends up in both maps: the live value is the
// declared 1 and the orphan remains "fast".
TEST_F(VarsReconcile, OrphanOfAnotherTypeStaysAside) {
    auto stored = std::make_shared<VarTable>();
    stored->orphanedValues["speed"] = Text("fast");
    stored->UpdateFrom(MakeTable({{"speed", Int(1)}}));
    EXPECT_EQ(IntOf(*stored->Find("speed")), 1);
    EXPECT_EQ(stored->orphanedValues.at("speed")->As<std::string>(), "fast");
}

// Order and tooltips are replaced whole, not merged: "ghost" enters the order without having a
// value, and the old tooltip of "a" disappears because the declaration has none for it.
TEST_F(VarsReconcile, EditOrderAndTooltipsComeFromTheDeclaration) {
    auto stored = MakeTable({{"a", Int(1)}, {"b", Int(2)}});
    stored->tooltips["a"] = "old";
    auto declared = MakeTable({{"b", Int(0)}, {"a", Int(0)}});
    declared->editOrder = {"b", "ghost", "a"};
    declared->tooltips["b"] = "new";
    declared->values["emptyDecl"] = Empty(); // declared without a typed value
    stored->values["emptyDecl"] = Int(5);
    stored->UpdateFrom(declared);
    EXPECT_EQ(stored->editOrder, declared->editOrder);
    EXPECT_EQ(stored->tooltips, declared->tooltips);
    // A key the declaration names (even with an empty value) is not orphaned.
    EXPECT_EQ(IntOf(*stored->Find("emptyDecl")), 5);
}

// A selection survives only if the new options contain it. "b" is missing from {a, c}, so the
// result is the first option "a", not the declaration's own selection "c".
TEST_F(VarsReconcile, EnumSelectionFallsBackToFirstOption) {
    auto e = MakeEnum({"a", "b"}, "b");
    e->UpdateFrom(MakeEnum({"a", "c"}, "c"));
    EXPECT_EQ(e->value, "a");
    EXPECT_EQ(e->values, (std::vector<std::string>{"a", "c"}));
    // Membership counts, not position: "b" stays selected although it is now the second option and
    // the declaration selects "c".
    auto k = MakeEnum({"a", "b"}, "b");
    k->UpdateFrom(MakeEnum({"c", "b"}, "c"));
    EXPECT_EQ(k->value, "b");
    // Without options there is no first one to fall back to, so the selection becomes the empty
    // string.
    auto none = MakeEnum({"a"}, "a");
    none->UpdateFrom(MakeEnum({}, ""));
    EXPECT_EQ(none->value, "");
}

// Elements are checked against the type of the declared template. Both integers become the
// template's "t", yet the list keeps its length of two although the declaration holds no elements.
TEST_F(VarsReconcile, ListElementsOfAnotherTypeAreReset) {
    auto stored = MakeList(Int(0), {Int(1), Int(2)});
    auto declared = MakeList(Text("t"));
    stored->UpdateFrom(declared);
    ASSERT_EQ(stored->values.size(), 2u);
    for (const auto& v : stored->values) EXPECT_EQ(v->As<std::string>(), "t");
    EXPECT_EQ(stored->byVar.As<std::string>(), "t");
}

TEST_F(VarsReconcile, ListTableElementsKeepDataAndTakeStructure) {
    auto templ = MakeTable({{"y", Int(0)}, {"x", Int(0)}});
    templ->tooltips["x"] = "tip";
    auto element = MakeTable({{"x", Int(5)}, {"old", Int(1)}});
    // The stored template starts as an empty table, so the structure checked below can only come
    // from the declared template.
    auto stored = MakeList(Tab(std::make_shared<VarTable>()), {Tab(element)});
    stored->UpdateFrom(MakeList(Tab(templ)));
    auto e = TableOf(*stored->values[0]);
    // The element is updated in place, so holders of its pointer see the result: "x" keeps 5, "y"
    // arrives as 0 and "old" becomes an orphan.
    EXPECT_EQ(e, element);
    EXPECT_EQ(IntOf(*e->Find("x")), 5);
    EXPECT_EQ(IntOf(*e->Find("y")), 0);
    EXPECT_TRUE(e->orphanedValues.count("old"));
    EXPECT_EQ(e->tooltips.at("x"), "tip");
    auto t = TableOf(stored->byVar);
    ASSERT_TRUE(t);
    // The template is copied, so a later edit of the declared table does not reach the stored
    // list.
    EXPECT_NE(t, templ);
    EXPECT_EQ(t->editOrder, (std::vector<std::string>{"y", "x"}));
    EXPECT_EQ(t->tooltips.at("x"), "tip");
}

// Reconciliation descends into nested tables by the same rules: "b" is not among {x, y}, so the
// inner enum selects "x", and the new key "n" arrives with 4.
TEST_F(VarsReconcile, NestedTablesAndEnumsAreReconciled) {
    auto stored = MakeTable({{"inner", Tab(MakeTable({{"e", Enm(MakeEnum({"a", "b"}, "b"))}}))}});
    auto declared = MakeTable({{"inner", Tab(MakeTable({{"e", Enm(MakeEnum({"x", "y"}, "y"))}, {"n", Int(4)}}))}});
    stored->UpdateFrom(declared);
    auto inner = TableOf(*stored->Find("inner"));
    EXPECT_EQ(EnumOf(*inner->Find("e"))->value, "x");
    EXPECT_EQ(IntOf(*inner->Find("n")), 4);
}

// Clone copies live values, orphans and nested tables into new objects and keeps tooltips at each
// level, unlike CopyScriptValue, which drops them.
TEST_F(VarsReconcile, CloneIsDeepWithTooltips) {
    auto src = MakeTable({{"b", Int(1)}, {"t", Tab(MakeTable({{"x", Int(2)}}))}});
    src->tooltips["b"] = "tip";
    TableOf(*src->Find("t"))->tooltips["x"] = "inner tip";
    src->orphanedValues["o"] = Int(3);
    auto clone = VarTable::Clone(*src);
    EXPECT_EQ(clone->editOrder, src->editOrder);
    EXPECT_EQ(clone->tooltips, src->tooltips);
    EXPECT_NE(clone->Find("b"), src->Find("b"));
    auto ct = TableOf(*clone->Find("t"));
    EXPECT_NE(ct, TableOf(*src->Find("t")));
    EXPECT_EQ(ct->tooltips.at("x"), "inner tip");
    EXPECT_NE(clone->orphanedValues.at("o"), src->orphanedValues.at("o"));
}

TEST_F(VarsReconcile, MergeRules) {
    auto base = MakeTable({{"n", Int(1)}, {"s", Text("a")}, {"o", Int(5)}, {"t", Tab(MakeTable({{"x", Int(1)}, {"y", Int(2)}}))}});
    auto overrides = MakeTable({{"n", Text("wrong type")}, {"s", Text("b")}, {"extra", Int(9)},
                                {"t", Tab(MakeTable({{"y", Int(20)}}))}});
    // An override counts even while it lies among the orphans, so "o" merges to 50 rather than the
    // base's 5.
    overrides->orphanedValues["o"] = Int(50);
    auto merged = VarTable::Merge(base, overrides);
    // The base fixes keys and types: a text override cannot replace the integer "n", and "extra"
    // is left out because the base lacks it.
    EXPECT_EQ(IntOf(*merged->Find("n")), 1);
    EXPECT_EQ(merged->Find("s")->As<std::string>(), "b");
    EXPECT_EQ(IntOf(*merged->Find("o")), 50);
    EXPECT_EQ(merged->Find("extra"), nullptr);
    // Nested tables merge key by key instead of being replaced, so "x" keeps 1 although the
    // override table names only "y".
    auto t = TableOf(*merged->Find("t"));
    EXPECT_EQ(IntOf(*t->Find("x")), 1);
    EXPECT_EQ(IntOf(*t->Find("y")), 20);
    EXPECT_EQ(merged->editOrder, base->editOrder);
    // Neither input changed, and the result shares no value object with them.
    EXPECT_EQ(base->Find("s")->As<std::string>(), "a");
    EXPECT_NE(merged->Find("s"), overrides->Find("s"));
    EXPECT_EQ(IntOf(*TableOf(*base->Find("t"))->Find("y")), 2);

    // Null overrides are allowed and leave the base values in effect.
    auto noOverrides = VarTable::Merge(base, nullptr);
    EXPECT_EQ(IntOf(*noOverrides->Find("n")), 1);
}

// The options come from the base, not the override. "gone" is not among {a, b}, so the selection
// falls back to "a".
TEST_F(VarsReconcile, MergeFallsBackToDeclaredEnumOptions) {
    auto base = MakeTable({{"e", Enm(MakeEnum({"a", "b"}, "a"))}});
    auto overrides = MakeTable({{"e", Enm(MakeEnum({"a", "gone"}, "gone"))}});
    auto merged = VarTable::Merge(base, overrides);
    auto e = EnumOf(*merged->Find("e"));
    EXPECT_EQ(e->values, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(e->value, "a");
}

TEST_F(VarsReconcile, HasPath) {
    auto t = MakeTable({{"a", Tab(MakeTable({{"b", Int(1)}}))}, {"n", Int(2)}});
    t->orphanedValues["orphan"] = Int(3);
    // A key that maps to a null pointer counts as absent, although the map contains it.
    t->values["null"] = nullptr;
    // The empty path names nothing and is false. Orphans count as present, and a path cannot
    // continue through a plain number such as "n".
    EXPECT_FALSE(t->HasPath({}));
    EXPECT_TRUE(t->HasPath({"orphan"}));
    EXPECT_TRUE(t->HasPath({"a", "b"}));
    EXPECT_FALSE(t->HasPath({"a", "c"}));
    EXPECT_FALSE(t->HasPath({"n", "x"}));
    EXPECT_FALSE(t->HasPath({"null"}));
}

TEST_F(VarsReconcile, CopyPathBuildsNestedTables) {
    auto src = MakeTable({{"a", Tab(MakeTable({{"b", Int(7)}}))}, {"n", Int(1)}});
    // The destination starts empty, so CopyPath has to create the table "a" itself, add each key
    // to the edit order of its level, and copy the final value instead of sharing it.
    VarTable dst;
    dst.CopyPath({"a", "b"}, *src);
    auto a = TableOf(*dst.Find("a"));
    ASSERT_TRUE(a);
    EXPECT_EQ(IntOf(*a->Find("b")), 7);
    EXPECT_NE(a->Find("b"), TableOf(*src->Find("a"))->Find("b"));
    EXPECT_EQ(dst.editOrder, std::vector<std::string>{"a"});
    EXPECT_EQ(a->editOrder, std::vector<std::string>{"b"});

    // The first key holds a number in the source: stops after the edit-order entry.
    VarTable stop;
    stop.CopyPath({"n", "x"}, *src);
    EXPECT_TRUE(stop.values.empty());
    EXPECT_EQ(stop.editOrder, std::vector<std::string>{"n"});

    // An orphaned table of the key comes back and receives the value.
    VarTable withOrphan;
    auto orphan = MakeTable({{"keep", Int(1)}});
    withOrphan.orphanedValues["a"] = Tab(orphan);
    withOrphan.CopyPath({"a", "b"}, *src);
    EXPECT_EQ(TableOf(*withOrphan.Find("a")), orphan);
    EXPECT_NE(orphan->Find("b"), nullptr);
    EXPECT_TRUE(withOrphan.orphanedValues.empty());

    // The last key replaces an orphan.
    VarTable last;
    // The orphan is text and the source value an integer; the copy goes in regardless of type, and
    // the orphan entry is erased so the key lives in one map only.
    last.orphanedValues["n"] = Text("x");
    last.CopyPath({"n"}, *src);
    EXPECT_EQ(IntOf(*last.Find("n")), 1);
    EXPECT_TRUE(last.orphanedValues.empty());
}

TEST_F(VarsReconcile, RemovePathDropsEmptiedTables) {
    auto t = MakeTable({{"a", Tab(MakeTable({{"b", Int(1)}}))}, {"c", Tab(MakeTable({{"x", Int(1)}, {"y", Int(2)}}))}});
    // Removing "b" leaves "a" empty, so "a" goes too; "c" survives the next removal because it
    // still holds "y".
    t->RemovePath({"a", "b"});
    EXPECT_EQ(t->Find("a"), nullptr);
    EXPECT_EQ(t->editOrder, (std::vector<std::string>{"a", "c"})); // edit order untouched
    t->RemovePath({"c", "x"});
    auto c = TableOf(*t->Find("c"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Find("x"), nullptr);
    EXPECT_NE(c->Find("y"), nullptr);

    // The path may also start at an orphan, and an orphaned table that becomes empty is dropped in
    // the same way.
    t->orphanedValues["o"] = Tab(MakeTable({{"z", Int(1)}}));
    t->RemovePath({"o", "z"});
    EXPECT_FALSE(t->orphanedValues.count("o"));
    // A path that ends at a table removes it with whatever it still holds, here "y".
    t->RemovePath({"c"});
    EXPECT_EQ(t->Find("c"), nullptr);
}

} // namespace
