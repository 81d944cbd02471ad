/*
 * Opens one Lua state with a reduced set of libraries, resource limits and replaced globals, then
 * loads script files into it and calls script callbacks. OpenLua comes first and InitLua second,
 * since InitLua fetches the __callSafely function that asset bodies and error-session calls go
 * through. File scripts pass path checks before RunChunk loads and runs them, and asset bodies are
 * cached as compiled functions by full path. Script errors go to the scripts' own error function
 * and to the log. CloseLua releases the held references before the state itself.
 */
#include "Core/Script/LuaState.h"

#include <algorithm>

#include "Core/Asset/Asset.h"
#include "Core/Script/FrameClock.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaErrorReports.h"
#include "Core/Script/LuaLimits.h"
#include "Core/Script/RandomEngine.h"
#include "Core/Thread/Logging.h"
#include "Network/MCP/McpRunRecord.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>

namespace yq {

namespace {

// Registry field holding a light userdata to the owning LuaState; OpenLua writes it and
// FromLuaState reads it.
const char kStateKey[] = "yq.LuaState";
LuaState::ErrorReporter gErrorReporter = nullptr;
// Raised before use, so the first session is 1; RunLuaForMcp passes 0 to leave a session.
std::uint64_t gSessionCounter = 0;

// Engine-side reads of script globals and of script tables are raw: a script may give
// _G (or any table) metamethods that raise, and such an error outside a protected call
// would end the program.
int RawGlobal(lua_State* L, const char* name) {
    if (!lua_checkstack(L, 3)) {
        lua_pushnil(L); // the one slot a caller may always count on after a check of its own
        return LUA_TNIL;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(L, name);
    const int t = lua_rawget(L, -2);
    lua_remove(L, -2);
    return t;
}

void RawSetGlobal(lua_State* L, const char* name) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(L, name);
    // After the two pushes the caller's value sits at -3. A copy is stored, and the final pop
    // takes the globals table and the original, so the call consumes its argument.
    lua_pushvalue(L, -3);
    lua_rawset(L, -3);
    lua_pop(L, 2);
}

// Field `name` of the table at idx, raw; nil for anything but a table.
int RawField(lua_State* L, int idx, const char* name) {
    // A negative index would point elsewhere once the key is pushed.
    idx = lua_absindex(L, idx);
    if (lua_type(L, idx) != LUA_TTABLE) {
        lua_pushnil(L);
        return LUA_TNIL;
    }
    lua_pushstring(L, name);
    return lua_rawget(L, idx);
}

int LuaPanic(lua_State* L) {
    YQ_LOG_ERROR("Lua is in a panic state and will now abort the application!");
    if (lua_type(L, 1) == LUA_TSTRING)
        YQ_LOG_ERROR("Error message: {}", lua_tostring(L, 1));
    return 0;
}

// Joins strings and numbers without a separator and drops values of other types: ("a", 1, nil,
// "b") gives "a1b".
std::string JoinArgs(lua_State* L) {
    std::string text;
    int n = lua_gettop(L);
    for (int i = 1; i <= n; ++i) {
        int t = lua_type(L, i);
        if (t == LUA_TSTRING || t == LUA_TNUMBER) {
            size_t len = 0;
            const char* s = lua_tolstring(L, i, &len); // converts numbers in place
            text.append(s, len);
        }
    }
    return text;
}

int LuaLogGlobal(lua_State* L) {
    std::string text = JoinArgs(L);
    YQ_LOG_INFO("{}", text);
    return 0;
}

int LuaLogErrGlobal(lua_State* L) {
    std::string text = JoinArgs(L);
    YQ_LOG_ERROR("{}", text);
    return 0;
}

std::string ChunkTooLongText(std::size_t bytes) {
    return "chunk of " + std::to_string(bytes) + " bytes refused: a chunk holds at most " +
           std::to_string(lua::kMaxChunkBytes / (1024 * 1024)) + " MB";
}

// `load` that accepts source text only: a precompiled chunk is refused with Lua's own
// "attempt to load a binary chunk" error. A text chunk past the size limit is refused as
// a syntax error would be (nil and the text); every chunk is parsed in charged pieces,
// a reader function's pieces split alike (see lua::LoadChunk).
int LoadTextOnly(lua_State* L) {
    // Counted before settop fills the slots with nil: a fourth argument given as nil must still
    // replace the chunk's environment, while an absent one leaves the globals in place. The mode
    // argument in slot 3 is not read, since text is the one mode allowed.
    const bool env = lua_gettop(L) >= 4;
    // Slot 5 keeps a reader function's last piece while the parser reads it.
    lua_settop(L, 5);
    std::size_t bytes = 0;
    const char* text = lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER ? lua_tolstring(L, 1, &bytes)
                                                                                       : nullptr;
    int status = LUA_OK;
    if (text != nullptr) {
        if (bytes > lua::kMaxChunkBytes) {
            luaL_pushfail(L);
            const std::string tooLong = ChunkTooLongText(bytes);
            lua_pushlstring(L, tooLong.data(), tooLong.size());
            return 2;
        }
        const char* chunkName = luaL_optstring(L, 2, text);
        status = lua::LoadChunk(L, text, bytes, 0, 0, chunkName, "t", true);
    } else {
        const char* chunkName = luaL_optstring(L, 2, "=(load)");
        luaL_checktype(L, 1, LUA_TFUNCTION);
        status = lua::LoadChunk(L, nullptr, 0, 1, 5, chunkName, "t", true);
    }
    if (status != LUA_OK) {
        luaL_pushfail(L);
        lua_insert(L, -2);
        return 2;
    }
    if (env) {
        // The first upvalue of a loaded chunk is its _ENV. lua_setupvalue pops the value only when
        // it succeeds, hence the pop on null.
        lua_pushvalue(L, 4);
        if (lua_setupvalue(L, -2, 1) == nullptr)
            lua_pop(L, 1);
    }
    return 1;
}

// Uniform integer in [0, span - 1] for span > 0.
std::uint64_t Below(std::uint64_t span) {
    LockedRandomEngine engine;
    // Bounds are inclusive. A span of 0 would wrap to the full 64-bit range, which is why
    // RandomRange draws for that case itself.
    return std::uniform_int_distribution<std::uint64_t>(0, span - 1)(engine);
}

// Uniform in [0, 1): the largest 53-bit value, 2^53 - 1, scaled by 2^-53 is still below 1.
double Canonical() {
    // 53 significant bits from one 64-bit draw.
    return static_cast<double>(RandomDraw() >> 11) * 0x1.0p-53;
}

lua_Integer RandomRange(lua_Integer m, lua_Integer n) {
    // Unsigned arithmetic keeps the width defined where n - m would overflow a signed integer. For
    // -3 and 3 the span is 7 and r runs from 0 to 6. The full integer range has 2^64 values, so
    // the span wraps to 0 and a raw draw is used whole.
    std::uint64_t span = static_cast<std::uint64_t>(n) - static_cast<std::uint64_t>(m) + 1;
    std::uint64_t r = span == 0 ? RandomDraw() : Below(span);
    return static_cast<lua_Integer>(static_cast<std::uint64_t>(m) + r);
}

// Truncates toward zero into 64 bits; values outside the range (and NaN) give 0.
std::int64_t TruncToInt64(double d) {
    // Checked first because converting a double that does not fit is undefined in C++. The bound
    // is 2^63: the value itself is too large, while its negative still fits. 3.9 gives 3 and -3.9
    // gives -3.
    if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18)
        return 0;
    return static_cast<std::int64_t>(d);
}

void InstallMathRandom(lua_State* L) {
    lua_getglobal(L, "math");
    int t = lua_type(L, -1);
    if (t != LUA_TTABLE && t != LUA_TUSERDATA) {
        lua_pop(L, 1);
        return;
    }
    // Four forms: no argument gives a real in [0, 1), one positive integer m gives 1 to m, two
    // integers give a value between them with both ends, two other numbers a real from x towards
    // y. With x = 2, y = 4 and a draw of 0.25 the last gives 2.5.
    lua::PushFunction(
        L, [] { return Canonical(); },
        [](lua_State* Ls, lua::LuaRef) -> lua_Integer {
            // One argument: an integer, or a number with an integral value.
            lua_Integer m = 0;
            if (lua_isinteger(Ls, 1)) {
                m = lua_tointeger(Ls, 1);
            } else {
                double d = lua_type(Ls, 1) == LUA_TNUMBER ? lua_tonumber(Ls, 1) : 0.5;
                if (lua_type(Ls, 1) != LUA_TNUMBER || std::floor(d) != d || !std::isfinite(d) ||
                    d >= 9.2233720368547758e18 || d < -9.2233720368547758e18) {
                    lua::ArgError e{1, LUA_TNUMBER, lua::kMsgNotInteger};
                    throw lua::LuaErrorText{lua::ArgErrorText(Ls, e, "long(long)")};
                }
                m = static_cast<lua_Integer>(d);
            }
            // random(0) asks for a whole random integer: adding 1 to a 64-bit draw merely wraps,
            // so no bit pattern is lost.
            if (m == 0)
                return static_cast<lua_Integer>(static_cast<std::uint64_t>(1) + RandomDraw());
            return static_cast<lua_Integer>(1 + Below(static_cast<std::uint64_t>(m)));
        },
        [](lua_Integer m, lua_Integer n) { return RandomRange(m, n); },
        [](double x, double y) { return x + Canonical() * (y - x); });
    lua_setfield(L, -2, "random");
    lua::PushFunction(L, [](lua_State* Ls, double) {
        // Read from the stack again, as the double parameter would round integers beyond 2^53.
        // Only the low 32 bits reach the engine, so 1 and 4294967297 give the same sequence.
        std::int64_t v = lua_isinteger(Ls, 1) ? lua_tointeger(Ls, 1) : TruncToInt64(lua_tonumber(Ls, 1));
        RandomSeed(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
    });
    lua_setfield(L, -2, "randomseed");
    lua_pop(L, 1);
}

bool IsTableOrUserdata(int t) { return t == LUA_TTABLE || t == LUA_TUSERDATA; }

// ---- Time table (runs inside a protected call: a userdata Time may have metamethods) --

void SetNumber(lua_State* L, const char* k, double v) {
    lua_pushnumber(L, v);
    lua_setfield(L, -2, k);
}
void SetInteger(lua_State* L, const char* k, lua_Integer v) {
    lua_pushinteger(L, v);
    lua_setfield(L, -2, k);
}

// A script's time scale that is not finite (0/0, math.huge) would make every later frame
// time and the scene's running time NaN for good: it is ignored like a non-number.
bool IsFiniteNumber(lua_State* L, int idx) {
    return lua_type(L, idx) == LUA_TNUMBER && std::isfinite(lua_tonumber(L, idx));
}

int UpdateTimeBody(lua_State* L) {
    FrameClock& c = GetFrameClock();
    lua_settop(L, 0);
    lua_getglobal(L, "Time");
    // An existing table is kept and refilled, so scripts holding it in a local see each update.
    if (!IsTableOrUserdata(lua_type(L, -1))) {
        lua_pop(L, 1);
        lua_createtable(L, 0, 10);
        lua_pushvalue(L, -1);
        lua_setglobal(L, "Time");
    }
    SetNumber(L, "realDeltaTime", c.realDeltaTime);
    SetNumber(L, "rdt", c.realDeltaTime);
    SetNumber(L, "appTime", c.appTime);
    SetInteger(L, "appFrame", c.appFrame);
    // The script's value is read before the clock's is written back. Setting Time.timeScale = 0.5
    // changes the clock; 0/0 leaves the clock as it was and is overwritten here.
    lua_getfield(L, -1, "timeScale");
    if (IsFiniteNumber(L, -1))
        c.timeScale = lua_tonumber(L, -1);
    lua_pop(L, 1);
    SetNumber(L, "timeScale", c.timeScale);
    lua_pushnil(L);
    lua_setfield(L, -2, "timeScaleToSet");
    SetNumber(L, "deltaTime", c.deltaTime);
    SetNumber(L, "dt", c.deltaTime);
    SetNumber(L, "time", c.time);
    SetNumber(L, "unscaledDeltaTime", c.unscaledDeltaTime);
    SetNumber(L, "udt", c.unscaledDeltaTime);
    SetInteger(L, "frame", c.frame);
    SetNumber(L, "fixedDeltaTime", c.fixedDeltaTime);
    SetNumber(L, "fdt", c.fixedDeltaTime);
    SetNumber(L, "fixedFPS", c.fixedDeltaTime > 0 ? 1.0 / c.fixedDeltaTime : 0.0);
    SetNumber(L, "fixedTime", c.fixedTime);
    SetInteger(L, "fixedFrame", c.fixedFrame);
    SetInteger(L, "fixedUpdatesThisFrame", c.fixedUpdatesThisFrame);
    SetNumber(L, "fps", c.realDeltaTime > 0 ? 1.0 / c.realDeltaTime : 0.0);
    return 0;
}

int ReadTimeScaleBody(lua_State* L) {
    lua_getglobal(L, "Time");
    if (!IsTableOrUserdata(lua_type(L, -1)))
        return 0;
    lua_getfield(L, -1, "TimeScale");
    if (IsFiniteNumber(L, -1))
        GetFrameClock().timeScale = lua_tonumber(L, -1);
    return 0;
}

// Passed into the protected body as a light userdata. found must start false, because the body
// leaves early or may fail without writing it.
struct CallbackQuery {
    const char* name;
    bool found;
};

int HasCallbackBody(lua_State* L) {
    auto* q = static_cast<CallbackQuery*>(lua_touserdata(L, 1));
    if (RawGlobal(L, "Callbacks") != LUA_TTABLE)
        return 0;
    RawField(L, -1, q->name);
    q->found = lua_type(L, -1) == LUA_TFUNCTION;
    return 0;
}

int GlobalType(lua_State* L, const char* name) {
    int t = RawGlobal(L, name);
    lua_pop(L, 1);
    return t;
}

std::string WithoutBom(std::string_view text) {
    // DoAssetFile puts wrapper text in front of the script, so a UTF-8 byte-order mark would end
    // up inside the chunk, where the parser rejects it. A file of just these three bytes becomes
    // an empty text.
    if (text.size() > 2 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        text.remove_prefix(3);
    return std::string(text);
}

// Ends the folder with one slash, "/a/b//" giving "/a/b/". PrecompileObjScript and
// PrecompileAllScripts cut the last character off a root and count on it being that slash.
std::string FolderRoot(const FilePath& folder) {
    std::string s = folder.ToUTF8();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s + "/";
}

// Whether `path` lies inside the folder `root` once symbolic links are resolved (both
// sides canonical; a missing tail is taken lexically), so a link inside a script folder
// cannot lead a script's read out of it.
bool StaysInsideRoot(const std::string& path, const std::string& root) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
    if (ec)
        return false;
    const std::filesystem::path r = std::filesystem::weakly_canonical(std::filesystem::path(root), ec);
    if (ec)
        return false;
    std::string ps = p.generic_string();
    std::string rs = r.generic_string();
    while (rs.size() > 1 && rs.back() == '/')
        rs.pop_back();
    if (ps == rs)
        return true; // the folder itself: no file, "not found" tells
    // The character after the prefix has to be a slash, or the root /s/game would also take in
    // /s/game2/x.lua.
    return ps.size() > rs.size() && ps.compare(0, rs.size(), rs) == 0 && ps[rs.size()] == '/';
}

bool IsAbsoluteScriptPath(const std::string& p) {
    return (!p.empty() && p[0] == '/') || (p.size() >= 2 && p[1] == ':');
}

} // namespace

// Leaves out io, os and package; the base library still brings dofile, loadfile and load, which
// InstallGlobals replaces or removes. luaL_requiref leaves a copy of the module on the stack,
// which each turn pops.
void OpenLuaStateLibraries(lua_State* L) {
    const luaL_Reg libs[] = {{LUA_GNAME, luaopen_base},        {LUA_COLIBNAME, luaopen_coroutine},
                             {LUA_STRLIBNAME, luaopen_string}, {LUA_MATHLIBNAME, luaopen_math},
                             {LUA_TABLIBNAME, luaopen_table},  {LUA_DBLIBNAME, luaopen_debug}};
    for (const luaL_Reg& lib : libs) {
        luaL_requiref(L, lib.name, lib.func, 1);
        lua_pop(L, 1);
    }
}

void LuaState::SetErrorReporter(ErrorReporter reporter) { gErrorReporter = reporter; }

LuaState::LuaState(bool serverSide, const std::vector<std::uint64_t>* clientIds)
    : serverSide_(serverSide), clientIds_(clientIds), sync_(serverSide, clientIds) {}

LuaState::~LuaState() {
    if (IsOpen())
        CloseLua();
}

// Works from a coroutine too, since all threads of a state share the registry. Gives null when the
// state was not opened by OpenLua.
LuaState* LuaState::FromLuaState(lua_State* L) {
    if (L == nullptr)
        return nullptr;
    lua_getfield(L, LUA_REGISTRYINDEX, kStateKey);
    auto* s = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? static_cast<LuaState*>(lua_touserdata(L, -1)) : nullptr;
    lua_pop(L, 1);
    return s;
}

// ---- life ------------------------------------------------------------------------------

bool LuaState::OpenLua(const FilePath& projectFolder, const FilePath& systemFolder) {
    YQ_LOG_INFO("Open Lua");
    if (IsOpen()) {
        const char* text = "Init Lua Error, Lua state already initialized!";
        OnAnyError(text);
        YQ_LOG_ERROR("{}", text);
        return false;
    }
    systemScriptMode_ = true;
    systemFolder_ = systemFolder;
    systemRoot_ = FolderRoot(systemFolder);
    projectFolder_ = projectFolder;
    projectRoot_ = FolderRoot(projectFolder);

    state_ = std::make_unique<lua::OwnedState>(&LuaPanic);
    lua_State* L = state_->Get();
    defaultHandler_ = lua::DefaultHandler(L);

    OpenLuaStateLibraries(L);
    // Scripts come from servers and tessaries: none may freeze or exhaust the program.
    lua::InstallLimits(L, {lua::kStateMemoryCap, lua::kEntryInstructionBudget, lua::kFrameInstructionBudget});
    if (!allowDebugLibrary_) {
        // Downloaded scripts keep a traceback function and nothing else of debug.
        lua_getglobal(L, LUA_DBLIBNAME);
        lua_getfield(L, -1, "traceback");
        lua_createtable(L, 0, 1);
        lua_insert(L, -2);
        lua_setfield(L, -2, "traceback");
        // The reduced table replaces both the global and the entry in the loaded-modules table,
        // which would otherwise still hold the full library. The last pop clears the old table,
        // the new one and the loaded table.
        lua_pushvalue(L, -1);
        lua_setglobal(L, LUA_DBLIBNAME);
        luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
        lua_pushvalue(L, -2);
        lua_setfield(L, -2, LUA_DBLIBNAME);
        lua_pop(L, 3);
    }
    // The state keeps a bare pointer to this object, as does the dofile set by InstallGlobals, so
    // the object must stay at its address while the state is open.
    lua_pushlightuserdata(L, this);
    lua_setfield(L, LUA_REGISTRYINDEX, kStateKey);
    ApplyGCMode();
    InstallGlobals();
    UpdateTimeTable();
    return true;
}

void LuaState::InstallGlobals() {
    lua_State* L = this->L();
    lua::SetGlobalFunction(L, "dofile", [this](lua_State* Ls, const std::string& path) {
        // Runs on the calling thread Ls. Detach leaves the results on its stack to become dofile's
        // return values; otherwise r's destructor would pop them. On failure the script gets no
        // value, the error being logged already.
        ScriptResult r = DoFileOn(Ls, path);
        return lua::StackReturn{r.Ok() ? r.Detach() : 0};
    });
    lua::SetGlobalFunction(L, "type", [](lua_State* Ls, const lua::LuaRef&) -> std::string {
        int t = lua_type(Ls, 1);
        // The mark is read raw from the real metatable (scripts cannot change it).
        if (t == LUA_TUSERDATA && lua_checkstack(Ls, 3) && lua_getmetatable(Ls, 1)) {
            lua_pushliteral(Ls, "yqtypestr");
            lua_rawget(Ls, -2);
            if (lua_type(Ls, -1) == LUA_TSTRING) {
                std::string s = lua_tostring(Ls, -1);
                lua_pop(Ls, 2);
                return s;
            }
            lua_pop(Ls, 2);
        }
        return lua_typename(Ls, t);
    });
    lua_register(L, "LogErr", &LuaLogErrGlobal);
    lua_register(L, "Log", &LuaLogGlobal);
    lua::SetGlobalFunction(L, "OnLuaError", [](const std::string& message, const std::string& details) {
        std::string text = message + "\n" + details;
        YQ_LOG_DEBUG("Lua reported: '{}'", text);
        bool captured = gErrorReporter != nullptr && gErrorReporter(2, text);
        if (!captured)
            YQ_LOG_WARN("Failed to report Lua error: {}", text);
    });
    InstallMathRandom(L);
    // `loadfile` would read any file, precompiled chunks included: scripts use the
    // confined `dofile` instead.
    lua_pushnil(L);
    RawSetGlobal(L, "loadfile");
    // `load` takes source text only.
    if (lua_getglobal(L, "load") == LUA_TFUNCTION) {
        lua_pushcfunction(L, &LoadTextOnly);
        lua_setglobal(L, "load");
    }
    lua_pop(L, 1);
}

// Call after OpenLua. errorHandler.lua has to define a global function __callSafely; the inner
// block lets the file's results leave the stack before it is read.
bool LuaState::InitLua() {
    {
        ScriptResult r = DoFile("errorHandler.lua");
        if (!r.Ok()) {
            YQ_LOG_ERROR("Lua failed to dofile(errorHandler.lua)");
            return false;
        }
    }
    lua_State* L = this->L();
    RawGlobal(L, "__callSafely");
    callSafely_.function = lua::LuaRef::Pop(L);
    callSafely_.handler = defaultHandler_;
    if (callSafely_.function.Type() == LUA_TFUNCTION)
        return true;
    YQ_LOG_ERROR("Lua __callSafely was not found.");
    return false;
}

// Clears the flag even with no state open, after which ReadScriptText looks in the project folder
// first. With a state open the three loading globals are set to nil, so scripts run later find
// none of them under these names.
void LuaState::ExitSystemScriptMode() {
    systemScriptMode_ = false;
    if (!IsOpen())
        return;
    lua_State* L = this->L();
    for (const char* name : {"dofile", "require", "loadfile"}) {
        lua_pushnil(L);
        RawSetGlobal(L, name);
    }
}

void LuaState::CloseLua() {
    if (!IsOpen())
        return;
    // All references held here go first: their release calls luaL_unref on the state, which must
    // still exist.
    compiledScripts_.clear();
    scriptHashes_.clear();
    callSafely_.Reset();
    defaultHandler_.Reset();
    state_.reset();
}

// ---- collector -------------------------------------------------------------------------

void LuaState::SetGCMode(LuaGCMode mode) {
    gcMode_ = mode;
    if (IsOpen())
        ApplyGCMode();
}

std::int64_t LuaState::MeasureHeap() const {
    lua_State* L = this->L();
    if (L == nullptr)
        return 0;
    // Lua reports whole kilobytes and the remainder apart: 3 and 100 make 3172 bytes.
    return static_cast<std::int64_t>(lua_gc(L, LUA_GCCOUNT)) * 1024 + lua_gc(L, LUA_GCCOUNTB);
}

void LuaState::ApplyGCMode() {
    lua_State* L = this->L();
    if (L == nullptr)
        return;
    // Lua reads these as minor and major multiplier for generational mode, and as pause, step
    // multiplier and base-two logarithm of the step size for incremental mode, so 13 means steps
    // of 8 KB.
    if (gcMode_ == LuaGCMode::Generational)
        lua_gc(L, LUA_GCGEN, 20, 100);
    else
        lua_gc(L, LUA_GCINC, 200, 100, 13);
    gcHeapAtFullCollect_ = MeasureHeap();
    YQ_LOG_INFO("Lua GC mode: {} ({} KB heap)", GCModeName(gcMode_), gcHeapAtFullCollect_ / 1024);
}

LuaGCMode LuaState::GCModeFromOption(const std::string& text, LuaGCMode fallback) {
    if (auto m = ParseGCMode(text))
        return *m;
    YQ_LOG_WARN("Unknown Lua GC mode '{}' (expected 'generational' or 'incremental'), using {}", text,
                GCModeName(fallback));
    return fallback;
}

std::optional<LuaGCMode> LuaState::ParseGCMode(std::string_view text) {
    if (text == "generational")
        return LuaGCMode::Generational;
    if (text == "incremental")
        return LuaGCMode::Incremental;
    return std::nullopt;
}

const char* LuaState::GCModeName(LuaGCMode mode) {
    return mode == LuaGCMode::Generational ? "generational" : "incremental";
}

void LuaState::CollectGarbage() {
    if (lua_State* L = this->L()) {
        // The first cycle runs finalizers of dead objects, which stay in memory for that; the
        // second can free them.
        lua_gc(L, LUA_GCCOLLECT);
        lua_gc(L, LUA_GCCOLLECT);
    }
}

void LuaState::StepGC() {
    lua_State* L = this->L();
    if (L == nullptr)
        return;
    if (gcMode_ == LuaGCMode::Incremental) {
        lua_gc(L, LUA_GCSTEP, 0);
        return;
    }
    // NeedsFullCollect decides from the current heap and the baseline; a full collection then sets
    // a new baseline, while an ordinary step keeps the old one.
    if (NeedsFullCollect(MeasureHeap(), gcHeapAtFullCollect_)) {
        lua_gc(L, LUA_GCCOLLECT);
        gcHeapAtFullCollect_ = MeasureHeap();
    } else {
        lua_gc(L, LUA_GCSTEP, 0);
    }
}

void LuaState::StepGCIfGrown(std::int64_t minGrowthBytes) {
    if (!IsOpen() || gcMode_ == LuaGCMode::Incremental)
        return;
    // With a last heap of 5000 and a minimum of 1000, 5400 returns and 6200 steps. A shrunken
    // heap, say 4000, gives a negative difference and also steps, which renews the mark; otherwise
    // growth would be measured from an outdated height.
    std::int64_t d = MeasureHeap() - gcHeapAtLastStep_;
    if (d >= 0 && d < minGrowthBytes)
        return;
    StepGC();
    gcHeapAtLastStep_ = MeasureHeap();
}

// ---- Time and Callbacks ----------------------------------------------------------------

bool LuaState::HasCallback(const char* name) {
    if (!IsOpen())
        return false;
    // found starts false, so an error inside the protected body reads as no callback. The
    // protection is needed although the lookups are raw, because pushing a string can itself raise
    // a memory error.
    CallbackQuery q{name, false};
    lua::ProtectedRun(L(), &HasCallbackBody, &q);
    return q.found;
}

// Call only right after HasCallback said yes. Leaves __callSafely with the callback above it,
// ready for arguments on top: the Callbacks table between them is removed.
void LuaState::PushCallSafelyAndCallback(const char* name) {
    lua_State* L = this->L();
    callSafely_.function.Push(L);
    RawGlobal(L, "Callbacks");
    RawField(L, -1, name); // the function HasCallback found (raw reads, as there)
    lua_remove(L, -2);
}

void LuaState::BeginFrame() {
    if (IsOpen())
        lua::BeginFrame(L());
}

void LuaState::CallbackUpdate(double deltaTime) {
    CallCallback("update", [deltaTime](lua_State* L) {
        lua_pushnumber(L, deltaTime);
        return 1;
    });
}

void LuaState::CallbackOnUniversalLink(const std::string& link) {
    CallCallback("onUniversalLink", [&link](lua_State* L) {
        lua_pushlstring(L, link.data(), link.size());
        return 1;
    });
}

void LuaState::CallbackOnClose() {
    if (!HasCallback("onClose")) {
        YQ_LOG_INFO("LuaState::CallbackOnClose - callback not found!");
        return;
    }
    YQ_LOG_INFO("LuaState::CallbackOnClose - calling the callback now");
    CallCallback("onClose", [](lua_State*) { return 0; });
}

void LuaState::UpdateTimeTable() {
    if (IsOpen())
        lua::ProtectedRun(L(), &UpdateTimeBody, nullptr);
}

void LuaState::ReadTimeScale() {
    if (IsOpen())
        lua::ProtectedRun(L(), &ReadTimeScaleBody, nullptr);
}

// ---- running scripts -------------------------------------------------------------------

std::uint64_t LuaState::HashText(std::string_view text) {
    // 64-bit FNV-1a: each byte is mixed in by xor before the multiplication. An empty text gives
    // the start value and not 0, the mark RememberScriptHash stores for a file it could not read.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// Loads and runs one text; its results stay on L's stack until the returned record dies. A failed
// load gives a record with no values whose first index lies just above the stack. Callers passing
// report as false get the error only through the record.
ScriptResult LuaState::RunChunk(lua_State* L, std::string_view text, const std::string& chunkName, bool report) {
    // Loading a script is not a frame's callback: it has the per-call budget whole.
    lua::OwnBudget load(L);
    std::string err;
    if (!lua::LoadText(L, text, chunkName, err)) {
        if (report)
            ReportError(err);
        return ScriptResult(L, lua_gettop(L) + 1, 0, false, err);
    }
    ScriptResult r = lua::PCall(L, 0, defaultHandler_);
    if (!r.Ok() && report)
        ReportError(r.Error());
    return r;
}

ScriptResult LuaState::DoFile(const std::string& path) { return DoFileOn(L(), path); }

// L may be a coroutine, since the script's dofile passes its own thread; the results have to land
// on that stack. Failed path checks give an empty record and a log line, without calling the
// script's error function.
ScriptResult LuaState::DoFileOn(lua_State* L, const std::string& path) {
    if (!IsOpen()) {
        OnAnyError("Lua error, DoFile called but Lua state is not initialized!");
        return ScriptResult();
    }
    std::string copy = path;
    for (char& c : copy)
        if (c == '\\')
            c = '/';
    // Backslashes are already slashes here. The test is for the two dots anywhere, so a name like
    // a..b.lua is refused as well.
    if (copy.size() > 1 && copy.find("..") != std::string::npos) {
        OnAnyError("Lua error, DoFile - relative paths with '..' are not allowed: " + copy);
        return ScriptResult();
    }
    // Scripts stay inside their roots: an absolute path would escape them.
    if (IsAbsoluteScriptPath(copy)) {
        OnAnyError("Lua error, DoFile - absolute paths are not allowed: " + copy);
        return ScriptResult();
    }
    std::string full = CurrentRoot() + copy;
    if (!StaysInsideRoot(full, CurrentRoot())) {
        OnAnyError("Lua error, DoFile - the path leads out of the script folder: " + copy);
        return ScriptResult();
    }
    std::shared_ptr<Asset> asset = Assets::FindAssetByFullPath(full);
    if (!asset || asset->deleted) {
        OnAnyError("Lua error, DoFile - file not found: " + full);
        return ScriptResult();
    }
    return DoAssetOn(L, asset, path);
}

ScriptResult LuaState::DoFile(const std::shared_ptr<Asset>& asset, const std::string& chunkName) {
    return DoAssetOn(L(), asset, chunkName);
}

ScriptResult LuaState::DoAssetOn(lua_State* L, const std::shared_ptr<Asset>& asset, const std::string& chunkName) {
    if (!asset) {
        ReportError("Lua error, DoFile - null asset pointer!");
        return ScriptResult();
    }
    if (!IsOpen()) {
        ReportError("Lua error, DoFile called but Lua state is not initialized!");
        return ScriptResult();
    }
    if (!asset->EnsureFileData()) {
        ReportError("Lua error, DoFile - failed to load asset: " + asset->fullPath);
        return ScriptResult();
    }
    RememberScriptHash(asset);
    return RunChunk(L, WithoutBom(asset->fileData), chunkName, true);
}

// Runs an asset's script body through __callSafely and hands its table or userdata back in out.
// Any other result gives false and leaves out untouched. The compiled wrapper is shared between
// calls, but the body runs anew each time, so each call gets what a fresh run returns.
bool LuaState::DoAssetFile(const std::shared_ptr<Asset>& asset, LuaReference& out, std::string chunkName) {
    if (!asset) {
        ReportError("Lua error, DoFile - null asset! file: " + chunkName);
        return false;
    }
    if (!IsOpen()) {
        ReportError("Lua error, DoFile called but Lua state is not initialized! file: " + chunkName);
        return false;
    }
    if (chunkName.empty())
        chunkName = asset->relativePath;
    RememberScriptHash(asset);
    lua_State* L = this->L();
    // The script's body runs as a load (see RunChunk).
    lua::OwnBudget load(L);
    // Gives 1 for a table or userdata, 0 for another or no result, -1 for an error it has
    // reported. Both uses below treat everything but 1 as failure.
    auto callBody = [&](const lua::LuaRef& fn) -> int {
        callSafely_.function.Push(L);
        fn.Push(L);
        ScriptResult r = lua::PCall(L, 1, callSafely_.handler);
        if (!r.Ok()) {
            ReportError(r.Error());
            return -1;
        }
        if (r.Count() >= 1 && IsTableOrUserdata(lua_type(L, r.Index(0)))) {
            out = r.Ref(0);
            return 1;
        }
        return 0;
    };
    if (auto it = compiledScripts_.find(asset->fullPath); it != compiledScripts_.end()) {
        // A copy of the reference, not the map's: the entry may be dropped while the body runs.
        lua::LuaRef fn = it->second;
        return callBody(fn) == 1;
    }
    if (!asset->EnsureFileData()) {
        ReportError("Lua error, DoFile - failed to load asset: " + chunkName);
        return false;
    }
    // Running this chunk yields the body as a function without executing it. The wrapper's opening
    // shares the script's first line, so line numbers in errors match the file. The newline before
    // end keeps a closing line comment from swallowing it.
    std::string wrapped = "return function() " + WithoutBom(asset->fileData) + "\nend";
    lua::LuaRef fn;
    {
        ScriptResult r = RunChunk(L, wrapped, chunkName, true);
        if (!r.Ok())
            return false;
        if (r.Count() == 0) {
            ReportError("Lua error, DoFile - compiled script did not return a function: " + chunkName);
            return false;
        }
        if (lua_isnil(L, r.Index(0))) {
            ReportError("Lua error, DoFile - compiled function is invalid: " + chunkName);
            return false;
        }
        // The reference outlives the block, which takes the compile results off the stack before
        // the body is called.
        fn = r.Ref(0);
    }
    if (callBody(fn) != 1)
        return false;
    // Stored only after the body succeeded, so a script that failed here is compiled again next
    // time.
    compiledScripts_[asset->fullPath] = std::move(fn);
    return true;
}

ScriptResult LuaState::DoScript(const std::string& code, std::string& error) {
    if (!IsOpen()) {
        error = "Lua DoScript error, Lua state is not initialized!";
        OnAnyError(error);
        return ScriptResult();
    }
    std::string name = code.size() > 508 ? code.substr(0, 508) + "..." : code;
    ScriptResult r = RunChunk(L(), code, name, true);
    if (!r.Ok()) {
        error = r.Error();
        return ScriptResult();
    }
    error.clear();
    return r;
}

ScriptResult LuaState::DoScript(const std::string& code) {
    std::string error;
    return DoScript(code, error);
}

// Compiles the wrapper into the cache that DoAssetFile uses, without running the script's body.
// True also when the script is already cached.
bool LuaState::PrecompileObjScript(const std::shared_ptr<Asset>& asset) {
    if (!IsOpen() || !asset)
        return false;
    if (compiledScripts_.count(asset->fullPath) != 0)
        return true;
    if (!asset->EnsureFileData())
        return false;
    const std::string& root = CurrentRoot();
    // With the root /p/ the base is /p, and /p/ui/a.lua is named ui/a.lua. An asset outside the
    // root keeps its relativePath.
    std::string base = root.substr(0, root.size() - 1);
    std::string chunkName = asset->relativePath;
    if (asset->fullPath.size() > base.size() + 1 && asset->fullPath.compare(0, base.size(), base) == 0 &&
        asset->fullPath[base.size()] == '/')
        chunkName = asset->fullPath.substr(base.size() + 1);
    // The byte-order mark stays here: such a text compiles later through DoAssetFile.
    std::string wrapped = "return function() " + asset->fileData + "\nend";
    // Not reported to the scripts: a failure here is just logged below, and DoAssetFile compiles
    // the script again, with reporting, when it is asked for.
    ScriptResult r = RunChunk(L(), wrapped, chunkName, false);
    if (!r.Ok()) {
        YQ_LOG_ERROR("Error precompiling Lua script {} - error: {}", chunkName, r.Error());
        return false;
    }
    if (r.Count() >= 1 && !lua_isnil(L(), r.Index(0))) {
        compiledScripts_[asset->fullPath] = r.Ref(0);
        return true;
    }
    return false;
}

void LuaState::PrecompileAllScripts() {
    const std::string& root = CurrentRoot();
    std::vector<std::shared_ptr<Asset>> scripts = Assets::GetAssetsWithExtension(root.substr(0, root.size() - 1), "lua");
    // In path order, so that every run compiles (and reports) the scripts alike.
    std::sort(scripts.begin(), scripts.end(),
              [](const auto& a, const auto& b) { return a->relativePath < b->relativePath; });
    for (const std::shared_ptr<Asset>& a : scripts) {
        if (a->deleted || a->name == "apiEmmyKorvane")
            continue;
        PrecompileObjScript(a);
    }
}

std::string LuaState::ReadScriptText(const std::string& relativePath) {
    // Script files are read from inside the script folders only.
    if (relativePath.find("..") != std::string::npos || IsAbsoluteScriptPath(relativePath))
        return std::string();
    auto read = [&](const FilePath& folder, std::string& out) {
        FilePath p = folder.JoinUTF8(relativePath);
        p.MakeAbsolute();
        FilePath root = folder;
        root.MakeAbsolute();
        const std::string path = p.Normalize().ToUTF8();
        return StaysInsideRoot(path, root.Normalize().ToUTF8()) && Assets::ReadTextFile(path, out);
    };
    std::string text;
    // The system folder is the fallback for scripts missing from the project folder. A missing and
    // an empty file both give an empty string to the caller.
    if (read(systemScriptMode_ ? systemFolder_ : projectFolder_, text))
        return text;
    if (read(systemFolder_, text))
        return text;
    return std::string();
}

void LuaState::RememberScriptHash(const std::shared_ptr<Asset>& asset) {
    if (!asset || scriptHashes_.count(asset->fullPath) != 0)
        return;
    // The first hash stays, as later calls return above; IsScriptChanged thus compares with the
    // text first loaded. An unreadable file is stored as 0.
    scriptHashes_[asset->fullPath] = asset->EnsureFileData() ? HashText(asset->fileData) : 0;
}

bool LuaState::IsScriptChanged(const std::shared_ptr<Asset>& asset) {
    if (!asset)
        return false;
    auto it = scriptHashes_.find(asset->fullPath);
    if (it == scriptHashes_.end())
        return false;
    // A file that can no longer be read gives 0 and so differs from the hash of a text read
    // before.
    std::uint64_t now = asset->EnsureFileData() ? HashText(asset->fileData) : 0;
    return now != it->second;
}

bool LuaState::IsScriptKnown(const std::shared_ptr<Asset>& asset) const {
    return asset && scriptHashes_.count(asset->fullPath) != 0;
}

void LuaState::ForgetCompiledScript(const std::shared_ptr<Asset>& asset) {
    if (asset)
        compiledScripts_.erase(asset->fullPath);
}

// ---- errors ------------------------------------------------------------------------------

void LuaState::OnAnyError(const std::string& text) {
    YQ_LOG_WARN("{}", text);
}

void LuaState::ReportError(const std::string& text) {
    SendErrorToLua(text);
    OnAnyError(text);
}

void LuaState::SendErrorToLua(const std::string& text) {
    if (!IsOpen())
        return;
    lua_State* L = this->L();
    if (!lua_checkstack(L, 4))
        return;
    // Callbacks.error is preferred, a global generateError comes second; with neither, nothing is
    // called.
    if (HasCallback("error")) {
        RawGlobal(L, "Callbacks");
        RawField(L, -1, "error");
        lua_remove(L, -2);
    } else if (GlobalType(L, "generateError") == LUA_TFUNCTION) {
        RawGlobal(L, "generateError");
    } else {
        return;
    }
    lua_pushlstring(L, text.data(), text.size());
    // No handler and no look at the outcome: reporting a failure of the error function would lead
    // back here without end.
    ScriptResult r = lua::PCall(L, 1, lua::LuaRef());
}

lua::CallResult LuaState::CallErrHandler(const char* fn, std::uint64_t id, bool* called) {
    lua_State* L = this->L();
    *called = false;
    if (!lua_checkstack(L, 6))
        return lua::CallResult();
    if (RawGlobal(L, "errHandler") != LUA_TTABLE) {
        lua_pop(L, 1);
        return lua::CallResult();
    }
    // The table's slot is kept until both the field and the self argument have been read. After
    // its removal the stack is __callSafely, the function, errHandler, id: the method call is made
    // with three arguments.
    int handler = lua_gettop(L);
    callSafely_.function.Push(L);
    RawField(L, handler, fn);
    lua_pushvalue(L, handler);
    lua_pushinteger(L, static_cast<lua_Integer>(id));
    lua_remove(L, handler);
    *called = true;
    return lua::PCall(L, 3, callSafely_.handler);
}

bool LuaState::SetErrorSessionId(std::uint64_t id) {
    if (!IsOpen()) {
        YQ_LOG_ERROR("Lua error handler set session ID called but Lua state is not initialized!");
        return false;
    }
    bool called = false;
    lua::CallResult r = CallErrHandler("setSessionId", id, &called);
    if (!called) {
        YQ_LOG_ERROR("Lua error handler table not found!");
        return false;
    }
    return true;
}

void LuaState::ClearErrorSession(std::uint64_t id) {
    if (!IsOpen())
        return;
    bool called = false;
    lua::CallResult r = CallErrHandler("clearSession", id, &called);
}

std::vector<std::string> LuaState::SessionLines(const char* fn, const char* fallbackField, bool errors,
                                                std::uint64_t id) {
    std::vector<std::string> lines;
    if (!IsOpen())
        return lines;
    lua_State* L = this->L();
    if (!lua_checkstack(L, 4))
        return lines;
    if (RawGlobal(L, "errHandler") != LUA_TTABLE) {
        lua_pop(L, 1);
        return lines;
    }
    RawField(L, -1, fn);
    bool hasFn = lua_type(L, -1) == LUA_TFUNCTION;
    lua_pop(L, 1);
    if (hasFn) {
        lua_pop(L, 1);
        bool called = false;
        lua::CallResult r = CallErrHandler(fn, id, &called);
        if (r.Ok() && r.Count() >= 1 && IsTableOrUserdata(lua_type(L, r.Index(0))))
            lines = CollectStringValues(L, r.Index(0));
        return lines;
    }
    // Without the function, the plain fields serve and id goes unused: errors are formatted from a
    // table, prints are taken from one non-empty string as a single line.
    RawField(L, -1, fallbackField);
    if (errors) {
        if (IsTableOrUserdata(lua_type(L, -1)))
            lines = FormatErrorReports(L, -1);
    } else if (lua_type(L, -1) == LUA_TSTRING) {
        size_t n = 0;
        const char* s = lua_tolstring(L, -1, &n);
        if (n > 0)
            lines.emplace_back(s, n);
    }
    lua_pop(L, 2);
    return lines;
}

std::vector<std::string> LuaState::GetErrorsBySessionId(std::uint64_t id) {
    return SessionLines("getErrorsBySessionId", "errors", true, id);
}

std::vector<std::string> LuaState::GetPrintsBySessionId(std::uint64_t id) {
    return SessionLines("getPrintsBySessionId", "prints", false, id);
}

std::string LuaState::LuaToString(LuaReference value) {
    if (!IsOpen()) {
        YQ_LOG_ERROR("LuaToString called but Lua state is not initialized!");
        return "Lua state not initialized";
    }
    lua_State* L = this->L();
    if (!lua_checkstack(L, 4) || GlobalType(L, "tostring") != LUA_TFUNCTION)
        return "Lua tostring function not found or returned unexpected type";
    RawGlobal(L, "tostring");
    value.Push(L);
    value.Reset();
    lua::CallResult r = lua::PCall(L, 1, lua::LuaRef());
    if (!r.Ok())
        return "Lua tostring failed: " + r.Error();
    int t = r.Count() >= 1 ? lua_type(L, r.Index(0)) : LUA_TNIL;
    switch (t) {
    case LUA_TNIL:
        return "nil";
    case LUA_TBOOLEAN:
        return lua_toboolean(L, r.Index(0)) ? "true" : "false";
    case LUA_TNUMBER: {
        char buf[512];
        // Reached only if a replaced tostring returns a number: 5 shows as 5.000000. The buffer
        // holds even the largest double, about 309 digits before the point.
        std::snprintf(buf, sizeof buf, "%f", lua_tonumber(L, r.Index(0)));
        return buf;
    }
    case LUA_TSTRING: {
        size_t n = 0;
        const char* s = lua_tolstring(L, r.Index(0), &n);
        return std::string(s, n);
    }
    default:
        YQ_LOG_ERROR("Lua tostring returned unexpected type: {}", t);
        return "Lua tostring returned unexpected type: " + std::to_string(t);
    }
}

namespace {
// (errHandler, value) -> errHandler:valueToString(value), or nothing when the handler
// has no such function. Run protected: the field read may reach a script's __index.
int ShowByValueToString(lua_State* L) {
    lua_getfield(L, 1, "valueToString");
    if (lua_type(L, -1) != LUA_TFUNCTION)
        return 0;
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_call(L, 2, 1);
    return 1;
}
} // namespace

void LuaState::RunLuaForMcp(McpRunRecord& record) {
    if (!IsOpen()) {
        record.errors.push_back("Error: no lua state, probably in loading state now, try again later");
        return;
    }
    if (record.code.empty()) {
        record.errors.push_back("Error: no lua code given to run");
        return;
    }
    // The script side collects errors and prints by this id. It has to be set before the code is
    // loaded, and every way out below returns to 0 and clears the session.
    std::uint64_t session = ++gSessionCounter;
    SetErrorSessionId(session);
    lua_State* L = this->L();
    std::string loadError;
    if (!lua::LoadText(L, record.code, "=[mcp:run_lua]", loadError)) {
        for (std::string& e : GetErrorsBySessionId(session))
            record.errors.push_back(std::move(e));
        if (record.errors.empty())
            record.errors.push_back(loadError);
        SetErrorSessionId(0);
        ClearErrorSession(session);
        return;
    }
    // The script's generateError, when present, serves as message handler and so runs at the point
    // of the error, before the stack unwinds; otherwise the default one does.
    lua::LuaRef handler = defaultHandler_;
    if (GlobalType(L, "generateError") == LUA_TFUNCTION) {
        RawGlobal(L, "generateError");
        handler = lua::LuaRef::Pop(L);
    }
    lua::LuaRef errorValue;
    bool failed = false;
    {
        // A tool's run is one request, not a frame's callback: it has the per-call budget.
        lua::OwnBudget run(L, true);
        lua::CallResult r = lua::PCall(L, 0, handler);
        if (r.Ok()) {
            for (int i = 0; i < r.Count(); ++i) {
                lua::LuaRef v = r.Ref(i);
                bool done = false;
                // Tables are first shown by errHandler:valueToString; if it is missing, fails or
                // gives no string, LuaToString takes over.
                if (v.Type() == LUA_TTABLE && lua_checkstack(L, 6)) {
                    RawGlobal(L, "errHandler");
                    const int handlerType = lua_type(L, -1);
                    if (handlerType == LUA_TTABLE || handlerType == LUA_TUSERDATA) {
                        // The field read runs inside the protected call: a userdata's
                        // __index (or a table's) is script code that may fail.
                        lua_pushcfunction(L, &ShowByValueToString);
                        lua_insert(L, -2);
                        v.Push(L);
                        lua::CallResult s = lua::PCall(L, 2, lua::LuaRef());
                        if (s.Ok() && s.Count() >= 1 && lua_type(L, s.Index(0)) == LUA_TSTRING) {
                            size_t n = 0;
                            const char* txt = lua_tolstring(L, s.Index(0), &n);
                            record.results.emplace_back(txt, n);
                            done = true;
                        }
                    } else {
                        lua_pop(L, 1);
                    }
                }
                if (!done)
                    record.results.push_back(LuaToString(v));
            }
        } else {
            failed = true;
            lua_pushlstring(L, r.Error().data(), r.Error().size());
            errorValue = lua::LuaRef::Pop(L);
        }
    }
    for (std::string& e : GetErrorsBySessionId(session))
        record.errors.push_back(std::move(e));
    for (std::string& p : GetPrintsBySessionId(session))
        record.prints.push_back(std::move(p));
    SetErrorSessionId(0);
    ClearErrorSession(session);
    // Added only when the session recorded nothing, so an error the handler has already filed is
    // not listed twice.
    if (failed && record.errors.empty())
        record.errors.push_back(LuaToString(errorValue));
}

} // namespace yq
