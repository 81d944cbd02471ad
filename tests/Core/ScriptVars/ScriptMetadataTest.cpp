// Validation of script metadata tables: keys, value types, finite numbers, texts,
// asset links, nested containers, and the depth and size limits.

#include "VarsTestUtil.h"

#include "Core/Asset/Asset.h"
#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"
#include "Core/Script/ScriptMetadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

using namespace varstest;

namespace {

// Checks ValidateScriptMetadata, which walks a table of script variables and returns the text of
// the problem, or an empty text when the table is valid. Check builds such a table from key and
// value pairs, and the helpers around it make values of an exact type. The tests go from single
// keys and values to asset links, lists and nested tables, and end with the limits on depth and
// size, which also stop a container that holds itself.
const char* kLimit = "Metadata is too large or contains a cycle (maximum 32 levels / 4096 values).";

class Metadata : public ::testing::Test {
protected:
    void SetUp() override { EnsureTypes(); }
    static std::string Check(std::vector<std::pair<std::string, SharedValue>> entries) {
        auto t = std::make_shared<VarTable>();
        // A null value pointer is stored like any other entry; the key test relies on that.
        for (auto& [k, v] : entries) t->values[k] = v;
        return ValidateScriptMetadata(*t, false);
    }
    template <class T>
    static SharedValue Of(const T& v) {
        // The value keeps exactly the type T, so an int8_t is tested as one and not as a wider
        // integer.
        auto p = std::make_shared<YQAny>();
        p->Set<T>(v);
        return p;
    }
};

TEST_F(Metadata, Keys) {
    EXPECT_EQ(Check({}), "");
    EXPECT_EQ(Check({{"", Int(1)}}), "Metadata keys must be nonempty text.");
    // The explicit length of 3 is needed: built from the literal alone, the string would end at
    // the null character and be the valid key "a".
    EXPECT_EQ(Check({{std::string("a\0b", 3), Int(1)}}), "Metadata keys must be nonempty text.");
    // An entry without a value object gets the text about keys, although its key is fine.
    EXPECT_EQ(Check({{"a", nullptr}}), "Metadata keys must be nonempty text.");
}

TEST_F(Metadata, ValueTypes) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        SharedValue value;
        std::string message;
    };
    // Vectors of two and three components pass, and every float component must be finite; Vec4f
    // and Color are refused whatever they hold. An enum must have its selection among its choices,
    // so one without choices can never be valid.
    const std::vector<Case> cases = {
        {Of<int8_t>(1), ""},
        {Of<uint64_t>(1), ""},
        {Of<bool>(true), ""},
        {Of(TVector2<int32_t>(1, 2)), ""},
        {Of(TVector3<int32_t>(1, 2, 3)), ""},
        {Float(1e30f), ""},
        {Float(nan), "Numbers must be finite."},
        {Float(inf), "Numbers must be finite."},
        {Double(-std::numeric_limits<double>::infinity()), "Numbers must be finite."},
        {Of(TVector2<float>(1, nan)), "Numbers must be finite."},
        {Of(TVector3<float>(1, 2, inf)), "Numbers must be finite."},
        {Of(TVector3<float>(1, 2, 3)), ""},
        {Text("fine"), ""},
        {Text(std::string("a\0b", 3)), "Text cannot contain a null character."},
        {Of(Colorf()), "Unsupported script metadata type: Color"},
        {Of(TVector4<float>()), "Unsupported script metadata type: Vec4f"},
        {Of(Guid()), "Unsupported script metadata type: Guid"},
        {Empty(), "Unsupported script metadata type: Invalid"},
        {Enm(MakeEnum({"a"}, "b")), "Invalid enum selection."},
        {Enm(MakeEnum({}, "")), "Invalid enum selection."},
        {Enm(MakeEnum({"a"}, "a")), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Check({{"k", c.value}}), c.message) << YQAny::TypeName(*c.value);
}

TEST_F(Metadata, AssetLinks) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("h9meta" + std::to_string(::getpid()));
    fs::create_directories(root);
    std::ofstream(root / "s.lua") << "return {}";
    Assets::AddSource(root.string(), "Meta", false, false, true, true);
    auto script = Assets::FindAssetByFullPath((root / "s.lua").string());
    ASSERT_TRUE(script);
    // The checks below count on the type that the .lua file was given when the source was added.
    ASSERT_EQ(script->type, 152);

    EXPECT_EQ(Check({{"l", Link(0)}}), "Asset links need a required asset type.");
    // The id finds the script, whose type 152 is not the 901 that the link requires.
    EXPECT_EQ(Check({{"l", Link(901, script->id)}}), "An asset does not match its required type.");
    EXPECT_EQ(Check({{"l", Link(152, script->id)}}), "");
    EXPECT_EQ(Check({{"l", Link(901, Guid(1, 2))}}), ""); // cannot be found: valid
    // A link with a required type but no id is valid: it is merely not filled in yet.
    EXPECT_EQ(Check({{"l", Link(901)}}), "");

    // This fixture has no TearDown, so the test removes its source itself, before the folder goes.
    Assets::ClearSources();
    fs::remove_all(root);
}

TEST_F(Metadata, Lists) {
    // The first argument is the template and the second the items; a list without items is valid.
    EXPECT_EQ(Check({{"l", Lst(MakeList(Int(0)))}}), "");
    EXPECT_EQ(Check({{"l", Lst(MakeList(Int(0), {Int(1), Text("x")}))}}),
              "List items must match their template type.");
    EXPECT_EQ(Check({{"l", Lst(MakeList(Int(0), {Empty()}))}}), "List items must match their template type.");
    // Both items are asset links like the template, so the type rule holds; the second fails
    // because it requires 152 where the template requires 901.
    EXPECT_EQ(Check({{"l", Lst(MakeList(Link(901), {Link(901), Link(152)}))}}),
              "List assets must match their template's asset type.");
    EXPECT_EQ(Check({{"l", Lst(MakeList(Float(0), {Float(std::nanf(""))}))}}), "Numbers must be finite.");
    // The template is checked itself, even when the list has no items.
    EXPECT_EQ(Check({{"l", Lst(MakeList(Of(Guid())))}}), "Unsupported script metadata type: Guid");
}

TEST_F(Metadata, ContainersWithoutObjects) {
    YQAny table;
    // Sharing a null pointer makes a value whose type is VarTable but which has no table behind
    // it. It must be caught before its entries are visited.
    table.SetShared(std::shared_ptr<VarTable>());
    EXPECT_EQ(Check({{"t", std::make_shared<YQAny>(table)}}), "Invalid metadata table.");
    YQAny list;
    list.SetShared(std::shared_ptr<VarList>());
    EXPECT_EQ(Check({{"t", std::make_shared<YQAny>(list)}}), "Invalid metadata list.");
    auto inner = std::make_shared<VarTable>();
    inner->values[""] = Int(1);
    // The key rules apply inside nested tables too, with the same text as at the top.
    EXPECT_EQ(Check({{"t", Tab(inner)}}), "Metadata keys must be nonempty text.");
}

// Nest(1, leaf) is a single table holding the leaf, and every further count wraps it once more, so
// the leaf ends up at a depth equal to the count.
std::shared_ptr<VarTable> Nest(int tables, SharedValue leaf) {
    auto top = MakeTable({{"v", leaf}});
    for (int i = 1; i < tables; ++i) top = MakeTable({{"t", Tab(top)}});
    return top;
}

TEST_F(Metadata, DepthLimit) {
    // Metadata table -> 31 nested tables -> the value at depth 32.
    EXPECT_EQ(ValidateScriptMetadata(*Nest(32, Int(1)), false), "");
    // One more table puts the value at depth 33, just past the maximum of 32.
    EXPECT_EQ(ValidateScriptMetadata(*Nest(33, Int(1)), false), kLimit);
}

TEST_F(Metadata, ValueBudget) {
    VarTable t;
    for (int i = 0; i < 4096; ++i) t.values["k" + std::to_string(i)] = Int(i);
    EXPECT_EQ(ValidateScriptMetadata(t, false), "");
    t.values["extra"] = Int(0);
    // The table now has 4097 values, one over the budget.
    EXPECT_EQ(ValidateScriptMetadata(t, false), kLimit);
    t.values.erase("extra");
    t.values.erase("k0");
    // A nested table counts as a value along with its contents: 4095 remaining entries, the table
    // itself and its x make 4097.
    t.values["nested"] = Tab(MakeTable({{"x", Int(1)}}));
    EXPECT_EQ(ValidateScriptMetadata(t, false), kLimit);
}

TEST_F(Metadata, CycleEnds) {
    auto t = std::make_shared<VarTable>();
    t->values["self"] = Tab(t);
    // The validator reports a cycle with the same text as a table that is too large, not with one
    // of its own.
    EXPECT_EQ(ValidateScriptMetadata(*t, false), kLimit);
    auto l = std::make_shared<VarList>();
    l->byVar = MakeListValue(l);
    // Here the cycle runs through the template, and the list has no items at all, so templates
    // must count against the limits as well.
    EXPECT_EQ(Check({{"l", Lst(l)}}), kLimit);
    // Both containers own themselves through a shared pointer. Without these two clears their
    // counts would never reach zero and the memory would not be freed.
    t->values.clear();
    l->byVar.Clear();
}

} // namespace
