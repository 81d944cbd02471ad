// The usertype creator's marks and guards, and the AnyVar usertype: assignment, type reporting,
// payload tests, sharing instances, external-file values, node and binary forms.

#include "Support.h"

#include "Core/CommandLine/LogCapture.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/Script.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"

#include <algorithm>
#include <memory>

using yq::AnyVar;
using yq::YQAny;

namespace {

// Compared as part of the complete error text, with Lua's chunk name and line number put in front,
// so the exact wording is part of what the tests pin.
const char* kNoMatch = "sol: no matching function call takes this number of arguments and the specified types";

// SetUp calls this before every test, but the type records live outside the Lua state, so they are
// filled only once per process.
void EnsureAnyVarAndComponentTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        yq::RegisterAnyVarType();
        // Records for the component tests: a component type and the plain base type.
        for (uint16_t id : {uint16_t(700), uint16_t(703)}) {
            // A reference, so the writes below change the registered record itself. Only id,
            // storage and name are set here; the name follows from the id, and
            // KindTestsFollowTheTypeIds sees 700 as 'Component' and 703 as 'Script'.
            yq::YQTypeInfo& t = yq::YQTypeRegType(id);
            t.id = id;
            t.storage = yq::YQTypeStorageShared;
            t.name = yq::YQTypeGetName(id);
        }
    });
}

class AnyVarTest : public yqtest::LuaValuesTest {
protected:
    // The type records must come before the classes: the usertype creator throws for an id that
    // has no record, as RegistrationGuardsComeFirst shows with 131.
    void SetUp() override {
        LuaValuesTest::SetUp();
        EnsureAnyVarAndComponentTypes();
        RegisterValueUsertypes();
        AnyVar::LuaReg(L);
    }

    // A global `g` holding an owning AnyVar instance with the value.
    void SetGlobalBox(const YQAny& inner) {
        // Init(318) constructs an AnyVar inside `boxed`, which is what makes the cast of
        // ValueLocation() valid. A failed ASSERT leaves only this helper, not the calling test, so
        // `g` would then keep its earlier value.
        YQAny boxed;
        ASSERT_TRUE(boxed.Init(318));
        static_cast<AnyVar*>(boxed.ValueLocation())->value = inner;
        boxed.PushToLua(L).Push(L);
        lua_setglobal(L, "g");
    }
};

// Called with ':', new receives the class table as an extra first argument and must not count it.
// An explicit nil does count: AnyVar.new(nil) fails just as AnyVar.new(1) does.
TEST_F(AnyVarTest, RegistrationMarksTheClassAndItsInstances) {
    EXPECT_EQ(Run("assert(AnyVar.yqtype == 318 and AnyVar.yqtypestr == 'AnyVar' and AnyVar.__name == 'AnyVar')"), "");
    EXPECT_EQ(Run("local a = AnyVar.new(); assert(a.yqtype == 318 and a.yqtypestr == 'AnyVar')"), "");
    EXPECT_EQ(Run("local a = AnyVar:new(); assert(a.valueType == 'Invalid')"), "") << "':' skips the class table";
    EXPECT_EQ(Run("AnyVar.new(1)"), "[string \"AnyVar.new(1)\"]:1: " + std::string(kNoMatch));
    EXPECT_EQ(Run("AnyVar.new(nil)"), "[string \"AnyVar.new(nil)\"]:1: " + std::string(kNoMatch));
}

TEST_F(AnyVarTest, RegistrationGuardsComeFirst) {
    try {
        // SetUp has already registered the class in this state, so this is the second
        // registration.
        AnyVar::LuaReg(L);
        ADD_FAILURE() << "registered twice";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "LuaBindClass: class already registered: AnyVar");
    }
    struct Case {
        uint16_t id;
        const char* text;
    };
    // One case per guard: 1300 lies beyond the range of ids, while 131 is a valid id without a
    // record. The second case holds only as long as nothing in the test setup registers 131.
    const Case cases[] = {
        {1300, "YQType out of range"},
        {131, "YQType is Invalid. Forgot to register this type?"},
    };
    for (const Case& c : cases) {
        try {
            yq::CreateYQUsertype<AnyVar>(L, "Probe", c.id);
            ADD_FAILURE() << c.id;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
        // lua_getglobal pushes a value even for a missing global, here nil, so the pop below is
        // needed in either outcome. Finding nil shows that the guard threw before the class table
        // was published.
        EXPECT_EQ(lua_getglobal(L, "Probe"), LUA_TNIL) << "nothing made in the state";
        lua_pop(L, 1);
    }
}

// Plain could be default-constructed in C++, yet new is refused. The message arrives without the
// chunk and line prefix that kNoMatch errors carry. The record of 703 is named 'Script', but
// yqtypestr is 'ScriptProbe', so the class reports the name passed to the creator and not the
// record's.
TEST_F(AnyVarTest, NonConstructibleTypesRefuseNew) {
    struct Plain {};
    yq::CreateYQUsertype<Plain>(L, "ScriptProbe", 703);
    EXPECT_EQ(Run("ScriptProbe.new()"), "sol: cannot call this constructor (tagged as non-constructible)");
    EXPECT_EQ(Run("assert(ScriptProbe.yqtype == 703 and ScriptProbe.yqtypestr == 'ScriptProbe')"), "");
}

// An empty box has the type name 'Invalid' and matches it in IsType. IsExternalFile('') is false
// here although an empty prefix fits any external file, so the value must be an external file
// before the prefix matters. ExternalFileMime gives nil, which differs from the '' of an external
// file with no known type.
TEST_F(AnyVarTest, ANewBoxIsEmpty) {
    EXPECT_EQ(Run("local a = AnyVar.new()\n"
                  "assert(a.valueType == 'Invalid' and a.value == nil)\n"
                  "assert(a:IsType('Invalid') and not a:IsType('int64'))\n"
                  "assert(not a:IsAsset() and not a:IsAssetLink() and not a:IsExternalFile())\n"
                  "assert(not a:IsExternalFile('') and not a:ExternalKindKnown())\n"
                  "assert(a:ExternalFileMime() == nil)\n"
                  "assert(not a:IsServerObject() and not a:IsServerComponent())\n"
                  "assert(not a:IsObject() and not a:IsComponent())"),
              "");
}

// Each assignment replaces the type together with the value, and the Lua subtype decides between
// int64 and float. 2.5 has an exact binary form, so the comparison for equality holds without a
// tolerance.
TEST_F(AnyVarTest, AssignmentTakesTheTypeOfTheLuaValue) {
    EXPECT_EQ(Run("a = AnyVar.new()\n"
                  "a.value = 5; assert(a.valueType == 'int64' and a.value == 5 and math.type(a.value) == 'integer')\n"
                  "a.value = 2.5; assert(a.valueType == 'float' and a.value == 2.5)\n"
                  "a.value = 'text'; assert(a.valueType == 'string' and a.value == 'text')\n"
                  "a.value = true; assert(a.valueType == 'bool' and a.value == true)\n"
                  "a.value = Vec3(1, 2, 3); assert(a.valueType == 'Vec3f' and a.value.y == 2)"),
              "");
}

// The script sees no error, so the log is the only sign of the refused assignment. The capture has
// to exist before Run, and its lines have the form "level|text".
TEST_F(AnyVarTest, AFailedAssignmentKeepsTheValueAndRaisesNothing) {
    yqtest::LogCapture log;
    EXPECT_EQ(Run("a = AnyVar.new(); a.value = 7; a.value = function() end\n"
                  "assert(a.valueType == 'int64' and a.value == 7)"),
              "");
    const auto lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "error|Cannot determine YQType from Lua object"), lines.end());
}

// Boxes nest instead of being unwrapped, and copies are made both on writing and on reading.
// `other` is 1 when it is stored, so setting it to 2 leaves the stored box at 1; `inner` is a copy
// of that box, so writing 3 to it does not reach `a` either.
TEST_F(AnyVarTest, AssigningAnotherBoxStoresACopyOfThatBox) {
    EXPECT_EQ(Run("local other = AnyVar.new(); other.value = 1\n"
                  "local a = AnyVar.new(); a.value = other\n"
                  "assert(a.valueType == 'AnyVar')\n"
                  "other.value = 2\n"
                  "local inner = a.value\n"
                  "assert(inner.valueType == 'int64' and inner.value == 1)\n"
                  "inner.value = 3; assert(a.value.value == 1, 'each read is a new copy')"),
              "");
}

// Leaving an optional argument out differs from passing nil: IsAsset() is accepted, while
// IsAsset(nil) matches no overload. The last check only demands some error and leaves its text
// open.
TEST_F(AnyVarTest, ValueTypeIsReadOnlyAndOptionalArgumentsMustBeText) {
    EXPECT_EQ(Run("AnyVar.new().valueType = 'int64'"),
              "[string \"AnyVar.new().valueType = 'int64'\"]:1: " + std::string(kNoMatch));
    EXPECT_EQ(Run("AnyVar.new():IsAsset(nil)"), "[string \"AnyVar.new():IsAsset(nil)\"]:1: " + std::string(kNoMatch));
    EXPECT_EQ(Run("AnyVar.new():IsAsset(5)"), "[string \"AnyVar.new():IsAsset(5)\"]:1: " + std::string(kNoMatch));
    EXPECT_EQ(Run("AnyVar.new():IsExternalFile(5)"), "[string \"AnyVar.new():IsExternalFile(5)\"]:1: " + std::string(kNoMatch));
    EXPECT_EQ(Run("local a = AnyVar.new(); assert(not a:IsAsset()); assert(not a:IsAsset('Image'))"), "");
    EXPECT_NE(Run("AnyVar.new().other = 1"), "") << "no other keys can be written";
}

// The argument of IsExternalFile is a prefix of the mime text: 'image/' and '' fit 'image/png',
// while 'image/png+more' is longer than the text and fails. Scripts see the type as 'string',
// because such a value is a string with a marker in front.
TEST_F(AnyVarTest, ExternalFileValues) {
    SetGlobalBox(yq::MakeExternalFileValue("image/png", true));
    EXPECT_EQ(Run("assert(g:IsExternalFile() and g:IsExternalFile('image/') and g:IsExternalFile(''))\n"
                  "assert(not g:IsExternalFile('video/') and not g:IsExternalFile('image/png+more'))\n"
                  "assert(g:ExternalFileMime() == 'image/png' and g:ExternalKindKnown())\n"
                  "assert(g.valueType == 'string')"),
              "");
    // With an empty mime and an unknown kind the value still counts as an external file; only a
    // non-empty prefix rules it out.
    SetGlobalBox(yq::MakeExternalFileValue("", false));
    EXPECT_EQ(Run("assert(g:ExternalFileMime() == '' and not g:ExternalKindKnown())\n"
                  "assert(g:IsExternalFile() and not g:IsExternalFile('image/'))"),
              "");
    // The marker needs its leading byte; an ordinary text is no external file.
    EXPECT_EQ(Run("local a = AnyVar.new(); a.value = 'externalfile:+image/png'\n"
                  "assert(not a:IsExternalFile() and a:ExternalFileMime() == nil)"),
              "");
    // The value is the byte 1, "externalfile:", a '+' for the known kind and then the mime text.
    // The literal is split because a hex escape takes every hex digit that follows: "\x01e" would
    // be read as the single byte 0x1e.
    const YQAny v = yq::MakeExternalFileValue("text/plain", true);
    EXPECT_EQ(v.As<std::string>(), std::string("\x01" "externalfile:+text/plain"));
}

// The instance refers to the caller's YQAny instead of holding a copy, so a script can change even
// its type, here from int32 to string, and C++ sees the result.
TEST_F(AnyVarTest, SharingInstancesEditTheSharedValue) {
    auto shared = std::make_shared<YQAny>();
    shared->SetInt32(4);
    AnyVar::PushShared(L, shared);
    lua_setglobal(L, "s");
    EXPECT_EQ(Run("assert(s.valueType == 'int32' and s.value == 4); s.value = 'changed'"), "");
    EXPECT_EQ(shared->As<std::string>(), "changed");
    lua_pushnil(L);
    lua_setglobal(L, "s");
    // Clearing the global only makes the instance unreachable. The full collection runs its
    // finalizer, which drops the share, leaving the local pointer as the sole owner.
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(shared.use_count(), 1) << "the collected instance releases its share";
    // A null pointer still pushes one value, nil, so the caller's stack handling stays the same.
    AnyVar::PushShared(L, nullptr);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
}

TEST_F(AnyVarTest, KindTestsFollowTheTypeIds) {
    // Values typed by records without operations, seen through sharing instances.
    auto typed = [&](uint16_t id) {
        auto v = std::make_shared<YQAny>();
        // Sets only the type, with no payload behind it. That is enough here because the scripts
        // ask about the type and never read `value`.
        v->SetTypeRecord(yq::YQTypeGetInfo(id));
        AnyVar::PushShared(L, v);
        lua_setglobal(L, "g");
        return v;
    };
    auto keep = typed(703);
    EXPECT_EQ(Run("assert(g:IsComponent() and not g:IsObject() and g.valueType == 'Script')"), "");
    // 700 is the base type itself: it is named 'Component' but IsComponent is false for it, so the
    // test does not go by the name.
    keep = typed(700);
    EXPECT_EQ(Run("assert(not g:IsComponent() and g.valueType == 'Component')"), "");
    YQAny num;
    num.SetInt32(1);
    SetGlobalBox(num);
    // IsType compares whole names, so 'int3' does not match 'int32', unlike the prefix test of
    // IsExternalFile.
    EXPECT_EQ(Run("assert(g:IsType('int32') and not g:IsType('int3') and not g:IsType('Invalid'))"), "");
}

TEST_F(AnyVarTest, TheTypeRecordCopiesAndSerialisesTheInnerValue) {
    YQAny boxed;
    ASSERT_TRUE(boxed.Init(318));
    static_cast<AnyVar*>(boxed.ValueLocation())->value.SetInt32(-7);
    // Changing the copy to 1 must leave the original at -7, which shows that the record's copy
    // duplicates the inner value.
    YQAny copy(boxed);
    static_cast<AnyVar*>(copy.ValueLocation())->value.SetInt32(1);
    EXPECT_EQ(static_cast<AnyVar*>(boxed.ValueLocation())->value.As<int32_t>(), -7);

    yq::XFile f;
    boxed.XFileWrite(f);
    // 318, then the inner value's own form: int32 (5) and its four bytes.
    const std::string expect("\x3e\x01\x05\x00\xf9\xff\xff\xff", 8);
    // Ids and numbers are little-endian: 318 is 0x013e, written 3e 01, and -7 is 0xfffffff9,
    // written f9 ff ff ff. The length 8 is given explicitly because the literal holds a zero byte,
    // at which the string would otherwise end after three bytes.
    EXPECT_EQ(f.Data(), expect);
    YQAny back;
    back.XFileRead(f);
    EXPECT_EQ(static_cast<AnyVar*>(back.ValueLocation())->value.As<int32_t>(), -7);

    yqtest::LogCapture log;
    YQAny target;
    // The metatable claims type 318, but the value is a plain table and not an AnyVar instance.
    // The conversion therefore fails with a log entry and leaves the target empty.
    EXPECT_FALSE(YQAny::FromLuaObj(target, Eval("setmetatable({}, {yqtype = 318})")));
    const auto lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "error|Type Mismatch - YQTypeFromLuaObjImpl"), lines.end());
    EXPECT_FALSE(target.HasValue());
}

TEST_F(AnyVarTest, NodeFormPutsScalarsUnderValue) {
    YQAny v;
    v.SetInt32(42);
    yq::XNode node;
    AnyVar::XSer(v, node);
    EXPECT_EQ(node.GetTypeAttribute(), "int32");
    yq::XNode* scalar = node.FindChild("_Value");
    ASSERT_NE(scalar, nullptr);
    EXPECT_EQ(scalar->AsInt(), 42);

    // The mode is set on each node separately, so the child has to be switched to reading along
    // with its parent.
    node.readMode = 1;
    scalar->readMode = 1;
    YQAny back;
    AnyVar::XSer(back, node);
    EXPECT_EQ(back.As<int32_t>(), 42);

    // A node without "_Value" is read as the value itself.
    YQAny vec;
    // A vector writes its own children straight into the node, so no "_Value" appears, and reading
    // has to cope with both layouts.
    vec.Set(yq::TVector3<float>(1, 2, 3));
    yq::XNode vnode;
    AnyVar::XSer(vec, vnode);
    EXPECT_EQ(vnode.FindChild("_Value"), nullptr);
    vnode.readMode = 1;
    for (size_t i = 0; i < vnode.ChildCount(); ++i)
        vnode.Child(i)->readMode = 1;
    YQAny vback;
    AnyVar::XSer(vback, vnode);
    EXPECT_EQ(vback.As<yq::TVector3<float>>().z, 3.0f);
}

// Boxes inside boxes: every reader stops at the nesting limit with its error and
// leaves no value, however little input describes the depth.
TEST_F(AnyVarTest, NestingPastTheLimitIsRefusedByEveryReader) {
    // Builds nested boxes in binary form: the id 318 once per level, then an int32 (5) holding 7.
    // boxes(2) is 3e 01 3e 01 05 00 07 00 00 00, so each further level costs just two bytes.
    auto boxes = [](int levels) {
        std::string data;
        for (int i = 0; i < levels; ++i) data += std::string("\x3e\x01", 2);
        return data + std::string("\x05\x00\x07\x00\x00\x00", 6);
    };
    {
        yq::XFile ok(boxes(yq::kYQMaxNesting - 1)); // 255 boxes and the int: 256 values deep
        YQAny v;
        v.XFileRead(ok);
        EXPECT_TRUE(v.HasValue());
        EXPECT_EQ(ok.Remaining(), 0u);
    }
    // The first count is the smallest one refused, 256 boxes and the int making 257 values. The
    // second, about a megabyte of input, is far deeper than a reader recursing once per level
    // could be expected to survive without the limit.
    for (int levels : {yq::kYQMaxNesting, 500000}) {
        yqtest::LogCapture log;
        yq::XFile deep(boxes(levels));
        YQAny v;
        try {
            v.XFileRead(deep);
            ADD_FAILURE() << levels << " boxes read";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "XFile: File data load failed.");
        }
        EXPECT_FALSE(v.HasValue());
        EXPECT_TRUE(log.Contains("values nested deeper than 256 levels")) << log.Text();
    }

    // A node typed "AnyVar" without "_Value" is read as the boxed value itself, which
    // is an AnyVar again: one small node describes any depth.
    {
        yqtest::LogCapture log;
        yq::XNode node;
        node.readMode = 1;
        node.SetAttribute("type", "AnyVar");
        YQAny v;
        // Unlike the binary reader above, this call is not expected to throw; the refusal shows in
        // the log.
        v.XSer(node);
        EXPECT_TRUE(log.Contains("values nested deeper than 256 levels")) << log.Text();
    }

    // Boxing a box from Lua adds a level to a copy: refused at the limit, the target
    // keeps its value.
    yqtest::LogCapture log;
    // 400 rounds are more than the limit allows, so the loop ends through its break: a refused
    // assignment leaves the new `b` empty and its type is not 'AnyVar'. The count starts at 1 for
    // the integer and adds one per box, so 255 boxings succeed and depth is 256. `depth` is global
    // so that C++ can read it.
    EXPECT_EQ(Run("local a = AnyVar.new(); a.value = 1\n"
                  "for i = 1, 400 do\n"
                  "  local b = AnyVar.new(); b.value = a\n"
                  "  if b.valueType ~= 'AnyVar' then break end\n"
                  "  a = b\n"
                  "end\n"
                  "depth = 1\n"
                  "local v = a\n"
                  "while v.valueType == 'AnyVar' do v = v.value; depth = depth + 1 end"),
              "");
    lua_getglobal(L, "depth");
    EXPECT_EQ(lua_tointeger(L, -1), yq::kYQMaxNesting) << log.Text();
    lua_pop(L, 1);
    EXPECT_TRUE(log.Contains("values nested deeper than 256 levels")) << log.Text();
}

TEST_F(AnyVarTest, DocRecordListsTheMembers) {
    const auto& records = yq::LuaDocClass::Records();
    // Searching from the back picks the latest AnyVar record, should earlier registrations have
    // left theirs in the list.
    auto it = std::find_if(records.rbegin(), records.rend(), [](const yq::LuaDocClass& r) { return r.name == "AnyVar"; });
    ASSERT_NE(it, records.rend());
    EXPECT_TRUE(it->onServer && it->onClient && !it->isDeprecated);
    // Has to stop the test on failure, because the next lines index both entries.
    ASSERT_EQ(it->properties.size(), 2u);
    EXPECT_EQ(it->properties[0].first, "valueType : string : readonly");
    EXPECT_EQ(it->properties[1].first, "value : any");
    std::vector<std::string> names;
    for (const auto& f : it->functions)
        names.push_back(f.name);
    const std::vector<std::string> expect = {"IsType",          "IsAsset",           "IsAssetLink",
                                             "IsExternalFile",  "ExternalFileMime",  "ExternalKindKnown",
                                             "IsServerObject",  "IsServerComponent", "IsObject",
                                             "IsComponent"};
    // Compares the order as well as the names, so moving a binding within the registration fails
    // here too.
    EXPECT_EQ(names, expect);
    // No constructor is recorded, although scripts can call AnyVar.new.
    EXPECT_TRUE(it->constructors.empty());
}

} // namespace
