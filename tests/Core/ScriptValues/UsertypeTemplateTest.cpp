// The usertype template: its four refusals, in their order and before anything changes
// in the state, the three marks on the class and on every value, and "new" refused or
// answered by the given factories.

#include "Support.h"

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/YQType.h"

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

struct Probe {
    int v = 0;
};

// Records of this binary's own: one claimed with a name but no id word (a claim that
// never finished), one with an id word but no name.
constexpr std::uint16_t kNameNoId = 1281;
constexpr std::uint16_t kIdNoName = 1282;
constexpr std::uint16_t kNeverClaimed = 1283;

void EnsureOddRecords() {
    static std::once_flag once;
    std::call_once(once, [] {
        yq::YQTypeRegType(kNameNoId).name = "HalfClaimed";
        yq::YQTypeRegType(kIdNoName).id = kIdNoName;
    });
}

class UsertypeTemplate : public yqtest::LuaValuesTest {
protected:
    void SetUp() override {
        LuaValuesTest::SetUp();
        EnsureOddRecords();
    }
};

TEST_F(UsertypeTemplate, RefusalsComeInOrderAndChangeNothing) {
    ASSERT_EQ(Run("Taken = false"), "");
    struct Case {
        std::uint32_t id;
        const char* name;
        const char* text;
    };
    const std::uint16_t registered = 12; // "string", a core record
    const Case cases[] = {
        {1300, "Probe", "YQType out of range"},
        {5764, "Probe", "YQType out of range"},
        {kNeverClaimed, "Probe", "YQType is Invalid. Forgot to register this type?"},
        {kNameNoId, "Probe", "YQType is Invalid. Forgot to register this type?"},
        {kIdNoName, "Probe", "YQType not registered! Forgot to register this type?"},
        // The type check comes before the name check.
        {kIdNoName, "Taken", "YQType not registered! Forgot to register this type?"},
        {registered, "Taken", "LuaBindClass: class already registered: Taken"},
        {registered, "string", "LuaBindClass: class already registered: string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.id));
        const int before = lua_gettop(L);
        try {
            yq::CreateYQUsertype<Probe>(L, c.name, static_cast<std::uint16_t>(c.id));
            ADD_FAILURE() << "created";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
        EXPECT_EQ(lua_gettop(L), before);
    }
    EXPECT_EQ(Run("assert(Probe == nil and Taken == false and type(string) == 'table')"), "");
}

TEST_F(UsertypeTemplate, MarksOnClassAndValuesAndNewRefused) {
    const std::uint16_t id = 12; // any registered record will do: the marks are its id
    yq::CreateYQUsertype<Probe>(L, "Probe", id).Readonly("v", [](Probe& p) { return p.v; });
    yq::lua::Push(L, Probe{7});
    lua_setglobal(L, "p");
    const char* checks[] = {
        "assert(Probe.__name == 'Probe' and Probe.yqtype == 12 and Probe.yqtypestr == 'Probe')",
        "assert(math.type(Probe.yqtype) == 'integer')",
        "local mt = getmetatable(p) assert(mt.yqtype == 12 and mt.yqtypestr == 'Probe' and mt.__name == 'Probe')",
        "assert(p.yqtype == 12 and p.v == 7)",
        "assert(tostring(p):find('^Probe'))",
    };
    for (const char* code : checks)
        EXPECT_EQ(Run(code), "") << code;
    EXPECT_EQ(Run("Probe.new()"), "sol: cannot call this constructor (tagged as non-constructible)");
    EXPECT_EQ(Run("Probe:new()"), "sol: cannot call this constructor (tagged as non-constructible)");
    // The type query reads the class's id from a value.
    EXPECT_EQ(yq::Lua::GetTypeFromSolObj(Eval("p")), 12);
    // Registering the same name again is refused, the class stays as it was.
    EXPECT_THROW(yq::CreateYQUsertype<Probe>(L, "Probe", id), std::runtime_error);
    EXPECT_EQ(Run("assert(Probe.yqtype == 12)"), "");
}

TEST_F(UsertypeTemplate, FactoriesAnswerNewByArgumentCount) {
    yq::CreateYQUsertype<Probe>(L, "Probe", 12, [] { return Probe{1}; }, [](int v) { return Probe{v}; })
        .Readonly("v", [](Probe& p) { return p.v; });
    EXPECT_EQ(Run("assert(Probe.new().v == 1 and Probe.new(5).v == 5 and Probe:new(6).v == 6)"), "");
    const std::string noMatch = Run("Probe.new(1, 2)");
    EXPECT_EQ(noMatch, "[string \"Probe.new(1, 2)\"]:1: sol: no matching function call takes this number of "
                       "arguments and the specified types");
}

} // namespace
