// ServerObject and ServerComponent: their Lua classes, id parsing, and both stored forms.

#include "Core/CoreTypes.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/Script.h"
#include "Core/ServerRefs.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"
#include "Core/YQType.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <mutex>
#include <stdexcept>
#include <string>

namespace {

using namespace yq;

// Gives each test its own Lua state with both reference classes registered in it. googletest
// builds a new fixture object per test, so globals and stack contents from one test never reach
// the next; only the type tables filled in SetUp last for the whole process.
class ServerRefs : public ::testing::Test {
protected:
    void SetUp() override {
        static std::once_flag once;
        // SetUp runs before every test, but the type names and core types belong to the process,
        // so the flag limits this work to the first test that gets here.
        std::call_once(once, [] {
            YQTypeBuildNameMaps();
            RegisterCoreTypes();
        });
        L = state.Get();
        luaL_openlibs(L);
        LuaDocClass::LuaDocBegin();
        ServerComponent::LuaReg(L);
        ServerObject::LuaReg(L);
    }
    void TearDown() override { LuaDocClass::LuaDocBegin(); }
    // Runs a chunk and gives back its first result as text, or "error: " plus Lua's message. A
    // chunk that returns nothing gives an empty string. Both ways out clear the stack, because the
    // next call takes whatever lies at index 1 as its own first result.
    std::string Run(const std::string& code) {
        if (luaL_dostring(L, code.c_str()) != LUA_OK) {
            // The message is copied into a std::string before lua_settop drops the Lua string it
            // points into.
            std::string msg = std::string("error: ") + lua_tostring(L, -1);
            lua_settop(L, 0);
            return msg;
        }
        // luaL_tolstring also turns numbers, nil and objects into text, where lua_tostring would
        // return null for the last two. It pushes that text on the stack, so it too is copied
        // before the stack is cleared.
        std::string out = lua_gettop(L) > 0 ? luaL_tolstring(L, 1, nullptr) : "";
        lua_settop(L, 0);
        return out;
    }
    lua::OwnedState state;
    // Borrowed from state, which is declared first and owns it; null until SetUp has run.
    lua_State* L = nullptr;
};

TEST_F(ServerRefs, LuaConstructionAndProperties) {
    const std::string digits = "0123456789abcdef0123456789abcdef";
    // Braces, dashes and upper case are accepted in an id, but 31 digits, a 'g' among 32 or an
    // empty text give the nil id without an error. The type number is cut to 16 bits: 70000 -
    // 65536 = 4464.
    const std::pair<std::string, std::string> cases[] = {
        {"return ServerObject().id", std::string(32, '0')},
        {"return ServerObject().name", ""},
        {"return ServerObject('{0123456789ABCDEF-0123456789abcdef}', 'door').id", digits},
        {"return ServerObject('" + digits + "', 'door').name", "door"},
        {"return ServerObject('0123456789abcdef0123456789abcde', 'x').id", std::string(32, '0')},
        {"return ServerObject('0123456789abcdeg0123456789abcdef', 'x').id", std::string(32, '0')},
        {"return ServerObject('', 'x').id", std::string(32, '0')},
        {"return ServerComponent().type", "0"},
        {"return ServerComponent('" + digits + "', 706).typeStr", YQTypeGetName(706)},
        {"return ServerComponent('" + digits + "', 70000).type", "4464"},
        {"return ServerComponent('" + digits + "', 1299).typeStr", YQTypeGetName(1299)},
        {"return getmetatable(ServerComponent()).yqtype", "155"},
        {"return getmetatable(ServerObject()).__name", "ServerObject"},
    };
    for (const auto& [code, want] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(Run(code), want);
    }
    // Objects are made by calling the class itself, as in the table above; the usual sol spelling
    // with new is refused.
    EXPECT_EQ(Run("ServerObject.new()"), "error: sol: cannot call this constructor (tagged as non-constructible)");
    EXPECT_EQ(Run("local o = ServerObject(); o.name = 'x'"), "error: sol: cannot write to a readonly property");
    const std::string noMatch = Run("return ServerObject(1)");
    EXPECT_NE(noMatch.find("sol: no matching function call takes this number of arguments and the specified types"),
              std::string::npos)
        << noMatch;
    // luaL_dostring names a chunk after its own source, so a position starts with [string.
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    EXPECT_EQ(noMatch.rfind("error: [string", 0), 0u) << "the caller's chunk:line: comes first: " << noMatch;
    // A fraction gets as far as the integer conversion and fails there, while a type name fails
    // earlier because no overload takes text as the second argument.
    const std::string fraction = Run("return ServerComponent('" + digits + "', 1.5)");
    EXPECT_NE(fraction.find("not a numeric type that fits exactly an integer"), std::string::npos) << fraction;
    const std::string text = Run("return ServerComponent('" + digits + "', 'VoxelData')");
    EXPECT_NE(text.find("sol: no matching function call"), std::string::npos) << text;
}

TEST_F(ServerRefs, BinaryFormsRoundTripAndRefuseForeignRecords) {
    ServerObject o{Guid::FromString("00112233445566778899aabbccddeeff"), "named thing"};
    XFile out;
    o.XFileWrite(out);
    ServerObject back;
    // Reads the file just written with no rewind in between: reading starts at the first byte,
    // wherever writing ended.
    back.XFileRead(out);
    EXPECT_EQ(back.id, o.id);
    EXPECT_EQ(back.name, o.name);

    ServerComponent c{Guid{1, 2}, 706};
    XFile cout;
    c.XFileWrite(cout);
    // Type tag, version, id and component type: 22 bytes with no padding and no length field.
    EXPECT_EQ(cout.Size(), 2u + 2 + 16 + 2);
    // Returns the message of a failed read, or an empty string when the read succeeds. The value
    // is taken by copy, so each call starts from a fresh object, and any exception other than
    // runtime_error escapes and fails the test.
    auto error = [](auto value, const std::string& bytes) {
        XFile in(bytes);
        try {
            value.XFileRead(in);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(error(ServerObject{}, cout.Data()), "XFile: LoadTypeVer: Serializable type mismatch.");
    std::string newer = cout.Data();
    // Byte 2 is the low byte of the version, which is written as 1. A higher version is refused,
    // while the lower one tried next is still read.
    newer[2] = 2;
    EXPECT_EQ(error(ServerComponent{}, newer), "XFile: LoadTypeVer: Serializable version mismatch.");
    std::string older = cout.Data();
    older[2] = 0;
    EXPECT_EQ(error(ServerComponent{}, older), "");
    // The cuts fall before the tag, inside the tag, inside the version, in the middle of the id (4
    // + 8 bytes) and one byte before the end.
    for (std::size_t cut : {0u, 1u, 3u, 12u, 21u})
        EXPECT_EQ(error(ServerComponent{}, cout.Data().substr(0, cut)), "XFile: File data load failed.") << cut;
    // A name that claims more bytes than remain.
    XFile lying;
    lying.SaveTypeVer(154, 1);
    XFileWrite(lying, Guid{});
    lying.Save<std::uint8_t>(0xff);
    // The byte 0xff announces a 32-bit length, here 2147483647, and the record ends right after
    // it.
    lying.Save<std::uint32_t>(0x7fffffff);
    EXPECT_EQ(error(ServerObject{}, lying.Data()), "XFile: File data load failed.");

    // Through the registry a failed read stores nothing, for either reference.
    for (const std::string& cut : {cout.Data().substr(0, 21), lying.Data()}) {
        YQAny failed;
        XFile in(cut);
        // The two records are of different types, so the comparison picks the number to read each
        // one as.
        EXPECT_THROW(failed.XFileReadAs(in, cut == lying.Data() ? 154 : 155), std::runtime_error);
        EXPECT_FALSE(failed.HasValue());
    }

    // Through the registry, as any stored value travels.
    YQAny any;
    XFile anyIn(cout.Data());
    // An assertion, since the cast below relies on a stored value of type 155 and checks nothing
    // itself.
    ASSERT_TRUE(any.XFileReadAs(anyIn, 155));
    const auto* held = static_cast<const ServerComponent*>(any.GetHeapPtr());
    EXPECT_EQ(held->type, 706);
}

TEST_F(ServerRefs, TreeFormsUseTypeNames) {
    ServerComponent c{Guid{5, 6}, 706};
    XNode node;
    c.XSer(node);
    ASSERT_NE(node.FindChild("id"), nullptr);
    ASSERT_NE(node.FindChild("type"), nullptr);
    EXPECT_EQ(node.FindChild("type")->AsString(), YQTypeGetName(706));
    // XSer serves both directions: the node was filled in its default mode, and this switch makes
    // the next call read from it.
    node.readMode = 1;
    ServerComponent back;
    back.XSer(node);
    EXPECT_EQ(back.id, c.id);
    EXPECT_EQ(back.type, 706);

    XNode unknown;
    unknown.AddChild("type")->SetString("NoSuchType");
    unknown.readMode = 1;
    ServerComponent u{Guid{1, 1}, 5};
    u.XSer(unknown);
    // A name that is present but unknown overwrites the old 5 with 0, unlike a child that is
    // missing.
    EXPECT_EQ(u.type, 0);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(u.id, (Guid{1, 1})); // a missing child leaves its field

    ServerObject o{Guid{7, 7}, "n"};
    XNode on;
    o.XSer(on);
    on.readMode = 1;
    ServerObject ob;
    ob.XSer(on);
    EXPECT_EQ(ob.id, o.id);
    EXPECT_EQ(ob.name, "n");
}

// The object's name is stored as a short-length text: one length byte, or the byte 255
// and a 32-bit length for 255 bytes and more. Expected bytes are written out by hand.
TEST_F(ServerRefs, ObjectNameIsAShortLengthTextInTheBinaryForm) {
    // The explicit lengths keep the zero bytes, at which a plain C string would end.
    const std::string head = std::string("\x9a\x00\x01\x00", 4) + std::string(16, '\0'); // tag 154, version 1, nil id
    const std::string longName(300, 'n');
    struct Case {
        std::string name;
        std::string payload;
    };
    // 254 is the longest name with a one-byte length (0xfe). 300 is 0x012c, so its length follows
    // the 0xff as 2c 01 00 00. The "ab" literal is split because the hex escape would otherwise
    // take in both letters.
    const Case cases[] = {
        {"", std::string(1, '\0')},
        {"ab", std::string("\x02" "ab", 3)},
        {std::string(254, 'x'), std::string(1, '\xfe') + std::string(254, 'x')},
        {longName, std::string("\xff\x2c\x01\x00\x00", 5) + longName},
    };
    for (const Case& c : cases) {
        // Written through the type registry, as a stored value is.
        YQAny value;
        ASSERT_TRUE(value.Init(154));
        static_cast<ServerObject*>(value.GetHeapPtr())->name = c.name;
        XFile out;
        value.XFileWrite(out);
        // The stored value puts its own two-byte type number before the record, which then repeats
        // it as its tag: 9a 00 9a 00 01 00 and so on.
        EXPECT_EQ(out.Data(), std::string("\x9a\x00", 2) + head + c.payload) << c.name.size();

        // Read back from the hand-made record: the whole record is consumed.
        XFile in(head + c.payload + "\x7f");
        YQAny back;
        bool read = false;
        // If the read throws, read stays false; the failure is reported and the loop goes on with
        // the next name. The type comes from the argument, so the input has no outer type number.
        EXPECT_NO_THROW(read = back.XFileReadAs(in, 154)) << c.name.size();
        if (!read)
            continue;
        EXPECT_EQ(static_cast<const ServerObject*>(back.GetHeapPtr())->name, c.name);
        // The extra 0x7f must be left over, which shows that the read stops exactly at the end of
        // the name.
        EXPECT_EQ(in.Remaining(), 1u) << c.name.size();
    }
}

} // namespace

namespace {

using namespace yq;

// The id goes second word first, each word little-endian; the type follows as a u16.
// Expected bytes written out by hand.
TEST(ServerRefForms, ComponentBytesAndIdTextsOfEitherCase) {
    // No fixture here: these forms need neither Lua nor the type names. The id bytes all differ,
    // so any swap would show; 0x02c2 is 706.
    ServerComponent c{Guid{0x0123456789abcdefULL, 0xfedcba9876543210ULL}, 0x02c2};
    XFile out;
    c.XFileWrite(out);
    const std::string want = std::string("\x9b\x00\x01\x00", 4) + "\x10\x32\x54\x76\x98\xba\xdc\xfe" +
                             "\xef\xcd\xab\x89\x67\x45\x23\x01" + std::string("\xc2\x02", 2);
    EXPECT_EQ(out.Data(), want);

    // A tree written elsewhere may carry the id in braces, upper-case, with a dash.
    XNode node;
    node.AddChild("id")->SetString("{0123456789ABCDEF-FEDCBA9876543210}");
    node.AddChild("name")->SetString("door");
    node.readMode = 1;
    ServerObject o;
    o.XSer(node);
    EXPECT_EQ(o.id, (Guid{0x0123456789abcdefULL, 0xfedcba9876543210ULL}));
    EXPECT_EQ(o.name, "door");

    XNode written;
    ServerObject{Guid{0x0123456789abcdefULL, 0xfedcba9876543210ULL}, "x"}.XSer(written);
    ASSERT_NE(written.FindChild("id"), nullptr);
    // Written ids are plain lower-case digits with the first word first, the reverse of the word
    // order in the binary form.
    EXPECT_EQ(written.FindChild("id")->AsString(), "0123456789abcdeffedcba9876543210");
}

} // namespace
