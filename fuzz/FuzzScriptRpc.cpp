// Fuzz target: what peers and files hand the Script component. The first byte picks:
// an RPC argument buffer read into a Lua state (inside a protected call, as the
// receivers read it), the Script record in its binary form, or in its tree form (an
// XML document). Each either reads or is refused with its error; a crash, a hang, an
// unbounded allocation or a sanitizer report is a fault of the readers.

#include "Core/Script/CoreLuaReg.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaRef.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Studio/App/RegisterTypes.h"
#include "FuzzRoundTrip.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

using namespace yq;
using namespace yq::scene;

struct Ctx {
    std::string bytes;
    Scene* scene;
};

int ReadArgs(lua_State* L) {
    auto* c = static_cast<Ctx*>(lua_touserdata(L, 1));
    XFile in(c->bytes);
    try {
        Script::LuaArgsFromBuffer(L, in, c->scene);
    } catch (const std::exception&) {
        if (lua::IsLuaUnwind())
            throw;
    } catch (const lua::LuaErrorText&) {
    }
    return 0;
}

void Args(const uint8_t* data, size_t size) {
    static lua::OwnedState state;
    static Scene scene("Fuzz", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    static const bool registered = [] {
        LuaReg_Core(state.Get(), true);
        Object::LuaReg(state.Get());
        return true;
    }();
    (void)registered;
    Ctx ctx{std::string(reinterpret_cast<const char*>(data), size), &scene};
    lua::ProtectedRun(state.Get(), &ReadArgs, &ctx);
    lua_settop(state.Get(), 0);
    lua_gc(state.Get(), LUA_GCCOLLECT);
}

void Tree(const uint8_t* data, size_t size) {
    XNode doc;
    std::string text(reinterpret_cast<const char*>(data), size);
    if (!doc.LoadXMLFileStr(text, "fuzz.xml")) return;
    Script s;
    doc.readMode = 1;
    s.XSer(doc);
    XNode out;
    out.Clear(false);
    s.XSer(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (studio::RegisterTypes(), true);
    (void)ready;
    if (size == 0) return 0;
    switch (data[0] % 3) {
    case 0: Args(data + 1, size - 1); break;
    case 1: fuzz::BinaryRoundTrip<Script>(data + 1, size - 1); break;
    case 2: Tree(data + 1, size - 1); break;
    }
    return 0;
}
