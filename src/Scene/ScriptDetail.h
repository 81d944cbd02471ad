#pragma once
// Internal helpers of the Script component's files.

#include "Core/Script/LuaBindCore.h"
#include "Core/Script/LuaRef.h"

#include <exception>
#include <string>
#include <utility>

namespace yq::scene::detail {

// Runs body(L) inside a protected call: Lua errors (a script's metamethod, a short
// stack) and C++ exceptions of the body both end as false with the text in `error`.
// Lua's own unwinding is never swallowed.
template <class Body>
bool RunProtected(lua_State* L, Body&& body, std::string* error = nullptr) {
    struct Ctx {
        Body* body;
        std::string failure;
        bool failed = false;
    } ctx{&body, {}, false};
    auto entry = [](lua_State* S) -> int {
        auto* c = static_cast<Ctx*>(lua_touserdata(S, 1));
        lua_remove(S, 1);
        try {
            (*c->body)(S);
        } catch (const lua::LuaErrorText& e) {
            c->failure = e.text;
            c->failed = true;
        } catch (const std::exception& e) {
            if (lua::IsLuaUnwind())
                throw;
            c->failure = e.what();
            c->failed = true;
        } catch (...) {
            if (lua::IsLuaUnwind())
                throw;
            c->failure = "unknown error";
            c->failed = true;
        }
        if (c->failed) {
            lua_pushlstring(S, c->failure.data(), c->failure.size());
            return lua_error(S);
        }
        return 0;
    };
    std::string text;
    const bool ok = lua::ProtectedRun(L, entry, &ctx, &text);
    if (!ok && error != nullptr)
        *error = ctx.failed ? ctx.failure : text;
    return ok;
}

} // namespace yq::scene::detail
