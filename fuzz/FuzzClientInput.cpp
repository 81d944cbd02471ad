// Fuzz target: what reaches the client from outside before any server does. The
// first byte picks the reader; the rest is the input.
//   0: the stored sign-in session ("zd_auth.json"), read from a file
//   1: a tessary URL's parameter text, read as a data-only Lua table body
// Every input gives an answer (a session or none, a table or a refusal) without
// crashing, running code or growing without bound.

#include "Studio/Client/ClientSession.h"
#include "Studio/Client/DataTable.h"

#include <lua.hpp>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

using namespace yq;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        static const std::string path = "/tmp/fuzz-client-session-" + std::to_string(::getpid()) + ".json";
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(body.data(), 1, body.size(), f);
            std::fclose(f);
        }
        (void)studio::ReadSessionFile(FilePath::FromUtf8(path));
        return 0;
    }
    lua_State* L = luaL_newstate();
    std::string error;
    if (studio::PushDataTable(L, body, error)) {
        // The table is plain data: walking it touches no metamethod.
        lua_pushnil(L);
        while (lua_next(L, -2) != 0)
            lua_pop(L, 1);
        lua_pop(L, 1);
    }
    if (lua_gettop(L) != 0)
        __builtin_trap();
    lua_close(L);
    return 0;
}
