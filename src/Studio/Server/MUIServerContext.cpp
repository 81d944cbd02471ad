#include "Studio/Server/MUIServerContext.h"

#include "Core/Asset/Asset.h"
#include "Core/File/FilePath.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/Thread/Logging.h"
#include "Core/YQAny.h"
#include "MUI/MuiRpc.h"
#include "MUI/UITypes.h"

#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <unordered_map>

namespace yq::studio {

namespace {

constexpr std::uint16_t kLuaFileType = 152;

std::unordered_map<Guid, double, GuidHash>& UpdateTimes() {
    static std::unordered_map<Guid, double, GuidHash> times;
    return times;
}

// The tables' "RPC" functions outlive nothing: a script may keep one after its window
// closed or its client left, so the function holds the context's serial number and
// looks the context up, instead of holding a pointer.
std::mutex& LiveMutex() {
    static std::mutex m;
    return m;
}
std::unordered_map<std::uint64_t, MUIServerContext*>& Live() {
    static std::unordered_map<std::uint64_t, MUIServerContext*> live;
    return live;
}
std::uint64_t& NextSerial() {
    static std::uint64_t next = 1;
    return next;
}

struct RpcBinding {
    std::uint64_t context = 0;
    Guid window;
};

// RPC(self, name, ...): queues a call of the client half's function `name`.
int QueueRpcToClient(lua_State* L) {
    const auto* binding = static_cast<const RpcBinding*>(lua_touserdata(L, lua_upvalueindex(1)));
    const int n = lua::Guard(L, [&]() -> int {
        if (lua_gettop(L) < 2 || lua_type(L, 2) != LUA_TSTRING)
            throw lua::LuaErrorText{"RPC: first argument must be the function name (string)"};
        std::size_t len = 0;
        const char* name = lua_tolstring(L, 2, &len);
        std::string arguments;
        ui::MuiRpcWriteArgs(L, 3, lua_gettop(L) - 2, arguments);
        MUIServerContext* context = nullptr;
        {
            std::lock_guard<std::mutex> lock(LiveMutex());
            auto it = Live().find(binding->context);
            if (it != Live().end())
                context = it->second;
        }
        // A context that went away has no client to send to: the call goes nowhere.
        if (context && !context->QueueRpc(binding->window, std::string(name, len), std::move(arguments)))
            throw lua::LuaErrorText{"RPC: too many calls queued for the client"};
        return 0;
    });
    if (n < 0)
        lua::RaiseFromGuard(L, n);
    return n;
}

// How many bases a window's lookup walks past its own table: a chain deeper than any
// class hierarchy a window declares (or a cycle) ends there.
constexpr int kMaxWindowBases = 16;

// True when the value at `idx` is the state's global table.
bool IsGlobalTable(lua_State* L, int idx) {
    idx = lua_absindex(L, idx);
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    const bool same = lua_rawequal(L, idx, -1) != 0;
    lua_pop(L, 1);
    return same;
}

// Pushes the value's field under the key at stack index `key` as held raw by the value
// itself (when it is a table) or by the tables of its __index chain, the bases the
// window declares; nil when not found there. `indexKey` is the index of the string
// "__index". Runs no script code: metatables and fields are read raw, and an __index
// that is a function ends the walk. The global table is never a base: a window that
// inherits from it (directly or through a base) would hand a client every global
// function of the server, `rawset` among them. The walk ends after kMaxWindowBases
// bases, which also ends a cycle. It makes no object and runs no collection step, so
// it may run outside a protected call once the stack has room for four values.
// `ownChecked`: the value itself is known not to be the global table (a window's table
// once its half was made), so only its bases are compared with it.
void PushOwnFieldByKeys(lua_State* L, int idx, int key, int indexKey, bool ownChecked) {
    idx = lua_absindex(L, idx);
    key = lua_absindex(L, key);
    indexKey = lua_absindex(L, indexKey);
    const int base = lua_gettop(L);
    lua_pushvalue(L, idx);
    for (int depth = 0; depth <= kMaxWindowBases; ++depth) {
        if (lua_type(L, -1) == LUA_TTABLE) {
            if ((depth > 0 || !ownChecked) && IsGlobalTable(L, -1))
                break;
            lua_pushvalue(L, key);
            if (lua_rawget(L, -2) != LUA_TNIL) {
                lua_remove(L, -2); // the table it was found in
                return;
            }
            lua_pop(L, 1);
        }
        if (!lua_getmetatable(L, -1))
            break;
        lua_pushvalue(L, indexKey);
        lua_rawget(L, -2);
        lua_remove(L, -2); // the metatable
        lua_remove(L, -2); // the value it belonged to
        if (lua_type(L, -1) != LUA_TTABLE)
            break;
    }
    lua_settop(L, base);
    lua_pushnil(L);
}

// The same with the name made here (inside a protected call: making it may fail).
void PushOwnField(lua_State* L, int idx, std::string_view name, bool ownChecked = false) {
    idx = lua_absindex(L, idx);
    lua::EnsureStack(L, 6);
    lua_pushlstring(L, name.data(), name.size()); // made once for every level
    lua_pushliteral(L, "__index");
    const int key = lua_gettop(L) - 1;
    PushOwnFieldByKeys(L, idx, key, key + 1, ownChecked);
    lua_replace(L, key); // the field where the name was
    lua_settop(L, key);
}

// Checks what a window's Lua file returned and makes it a server half: a table or a
// userdata whose own "serverRpc" is the boolean true gets onServer = true, onClient =
// false and its "RPC". A userdata's __newindex may run script code, so this runs
// protected.
struct PrepareJob {
    const lua::LuaRef* result = nullptr;
    RpcBinding binding;
    bool isTable = false;
    bool wantsServer = false;
};

int PrepareServerHalf(lua_State* L) {
    auto* job = static_cast<PrepareJob*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    lua::EnsureStack(L, 8);
    job->result->Push(L);
    job->isTable = lua_type(L, 1) == LUA_TTABLE || lua_type(L, 1) == LUA_TUSERDATA;
    if (!job->isTable)
        return 0;
    PushOwnField(L, 1, "serverRpc");
    job->wantsServer = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
    lua_pop(L, 1);
    if (!job->wantsServer)
        return 0;
    lua_pushboolean(L, 1);
    lua_setfield(L, 1, "onServer");
    lua_pushboolean(L, 0);
    lua_setfield(L, 1, "onClient");
    auto* binding = static_cast<RpcBinding*>(lua_newuserdatauv(L, sizeof(RpcBinding), 0));
    new (binding) RpcBinding(job->binding);
    lua_pushcclosure(L, &QueueRpcToClient, 1);
    lua_setfield(L, 1, "RPC");
    return 0;
}

// One call of a window table's own function, run inside a protected call so that even
// a failing allocation while looking the function up or reading the arguments stays a
// Lua error. Errors of the function itself go to the state's error handler.
struct OwnCall {
    LuaState* state = nullptr;
    const lua::LuaRef* table = nullptr;
    std::string_view function;
    enum class Extra { None, Number, RemoteArgs } extra = Extra::None;
    double number = 0;              // Number: the one argument after the table
    std::string_view bytes;         // RemoteArgs: the argument bytes, then the client id
    std::uint64_t clientId = 0;
    bool found = false;             // the function was there and was called
    std::string dropped;            // why the call was dropped (RemoteArgs)
    // Run as the function of the state's safe call (a client's call, see ReceiveRpc):
    // the function is then called directly, inside that protected call.
    bool inSafeCall = false;
};

int RunOwnCall(lua_State* L) {
    auto* job = static_cast<OwnCall*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    lua::EnsureStack(L, 8);
    job->table->Push(L);
    // The table was refused at its opening if it was the global table.
    PushOwnField(L, -1, job->function, true);
    if (lua_type(L, -1) != LUA_TFUNCTION)
        return 0;
    lua_insert(L, -2); // the function, then the table
    int nargs = 1;
    if (job->extra == OwnCall::Extra::Number) {
        lua_pushnumber(L, job->number);
        ++nargs;
    } else if (job->extra == OwnCall::Extra::RemoteArgs) {
        // The arguments go straight onto the stack, after the function and the table.
        int count = 0;
        try {
            count = ui::MuiRpcPushArgs(L, job->bytes);
        } catch (const std::exception& e) {
            if (lua::IsLuaUnwind())
                throw;
            job->dropped = e.what();
            return 0;
        }
        constexpr std::uint64_t kFirstUnsigned = std::uint64_t(1) << 63;
        const std::uint64_t id = job->clientId;
        if (id >= kFirstUnsigned && static_cast<std::uint64_t>(static_cast<double>(id)) != id) {
            job->dropped = "integer value will be misrepresented in lua";
            return 0;
        }
        if (!lua_checkstack(L, 4)) {
            job->dropped = "too many arguments";
            return 0;
        }
        if (id >= kFirstUnsigned)
            lua_pushnumber(L, static_cast<lua_Number>(id));
        else
            lua_pushinteger(L, static_cast<lua_Integer>(id));
        nargs += count + 1;
    }
    job->found = true;
    if (job->inSafeCall) {
        lua_call(L, nargs, 0); // nothing with a destructor is alive here
        return 0;
    }
    lua::CallResult r = ui::CallSafely(*job->state, nargs);
    r.Release();
    return 0;
}

// Runs the job; false when even the protected call failed (its error is logged).
bool RunProtected(OwnCall& job) {
    std::string error;
    if (lua::ProtectedRun(job.state->L(), &RunOwnCall, &job, &error))
        return true;
    YQ_LOG_WARN("MUIServerContext: '{}' failed: {}", job.function, error);
    return false;
}

} // namespace

MUIServerContext::MUIServerContext() {
    std::lock_guard<std::mutex> lock(LiveMutex());
    serial_ = NextSerial()++;
    Live()[serial_] = this;
}

MUIServerContext::~MUIServerContext() {
    {
        std::lock_guard<std::mutex> lock(LiveMutex());
        Live().erase(serial_);
    }
    for (auto& [id, half] : windows_)
        Drop(half);
}

bool MUIServerContext::IsReservedFunctionName(std::string_view name) {
    static constexpr std::string_view kReserved[] = {"SvStart", "Update", "RPC", "onServer", "onClient"};
    for (std::string_view r : kReserved)
        if (name == r)
            return true;
    return name.starts_with("__");
}

double MUIServerContext::GetWindowUpdateTime(const Guid& id) {
    auto it = UpdateTimes().find(id);
    return it == UpdateTimes().end() ? 0.0 : it->second;
}

void MUIServerContext::Refuse(const Guid& id) {
    if (refused_.size() >= kMaxRefusedIds)
        refused_.erase(refused_.begin());
    refused_.insert(id);
}

void MUIServerContext::DropRef(lua::LuaRef& ref) {
    // A value of a state that is gone (or was replaced) cannot be released into it.
    if (ref.State() != nullptr && (!luaState_ || ref.State() != luaState_->L()))
        ref.Abandon();
    ref.Reset();
}

void MUIServerContext::Drop(WindowHalf& half) {
    DropRef(half.table);
    DropRef(half.indexKey);
    DropRef(half.updateKey);
    for (KeptName& name : half.names)
        DropRef(name.key);
    half.names.clear();
    half.nextName = 0;
}

const lua::LuaRef* MUIServerContext::KeptKey(const WindowHalf& half, std::string_view function) const {
    for (const KeptName& name : half.names)
        if (name.bytes == function)
            return &name.key;
    return nullptr;
}

namespace {

struct KeepJob {
    MUIServerContext::WindowHalf* half = nullptr;
    std::string_view function; // empty: only the fixed keys
};

int MakeKeys(lua_State* L) {
    auto* job = static_cast<KeepJob*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    MUIServerContext::WindowHalf& half = *job->half;
    if (half.indexKey.State() != L) {
        lua_pushliteral(L, "__index");
        half.indexKey = lua::LuaRef::Pop(L);
    }
    if (half.updateKey.State() != L) {
        lua_pushliteral(L, "Update");
        half.updateKey = lua::LuaRef::Pop(L);
    }
    if (job->function.empty())
        return 0;
    lua_pushlstring(L, job->function.data(), job->function.size());
    lua::LuaRef key = lua::LuaRef::Pop(L);
    // The bytes first: a name whose copy fails is not kept.
    std::string bytes;
    try {
        bytes.assign(job->function);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (half.names.size() < MUIServerContext::kMaxKeptNames) {
        half.names.push_back({std::move(bytes), std::move(key)}); // room reserved by the caller
    } else {
        MUIServerContext::KeptName& slot = half.names[half.nextName];
        half.nextName = (half.nextName + 1) % MUIServerContext::kMaxKeptNames;
        slot.bytes.swap(bytes);
        slot.key = std::move(key);
    }
    return 0;
}

} // namespace

void MUIServerContext::KeepKeys(const Guid& window, std::string_view function) {
    auto it = windows_.find(window);
    if (it == windows_.end() || !luaState_ || !luaState_->IsOpen() || it->second.table.State() != luaState_->L())
        return;
    WindowHalf& half = it->second;
    if (function.size() > kMaxKeptNameBytes || KeptKey(half, function))
        function = std::string_view();
    if (!function.empty() && half.names.capacity() < kMaxKeptNames) {
        try {
            half.names.reserve(kMaxKeptNames);
        } catch (const std::bad_alloc&) {
            function = std::string_view();
        }
    }
    if (function.empty() && half.indexKey.State() != nullptr && half.updateKey.State() != nullptr)
        return;
    KeepJob job{&half, function};
    lua_State* L = luaState_->L();
    const int top = lua_gettop(L);
    lua::ProtectedRun(L, &MakeKeys, &job, nullptr); // a failure leaves a key unmade, no more
    lua_settop(L, top);
}

bool MUIServerContext::PushKeptField(WindowHalf& half, const lua::LuaRef& key) {
    lua_State* L = luaState_->L();
    if (key.State() != L || !lua_checkstack(L, 8))
        return false;
    const int top = lua_gettop(L);
    half.table.Push(L);
    // Most functions are the table's own: one raw read (a userdata half has no own
    // fields and takes the walk).
    if (lua_type(L, top + 1) == LUA_TTABLE) {
        key.Push(L);
        if (lua_rawget(L, top + 1) != LUA_TNIL)
            return true;
        lua_pop(L, 1);
    }
    if (half.indexKey.State() != L) {
        lua_settop(L, top);
        return false;
    }
    key.Push(L);
    half.indexKey.Push(L);
    // The table was refused at its opening if it was the global table.
    PushOwnFieldByKeys(L, top + 1, top + 2, top + 3, true);
    lua_replace(L, top + 2);
    lua_settop(L, top + 2);
    return true;
}

bool MUIServerContext::OpenWindow(const Guid& id, const AssetLink& script) {
    if (id.IsNil())
        return false;
    if (!luaState_ || !luaState_->IsOpen()) {
        YQ_LOG_WARN("MUIServerContext::OpenWindow: lua not ready");
        return false;
    }
    auto it = windows_.find(id);
    if (it == windows_.end() && windows_.size() >= kMaxWindows) {
        YQ_LOG_WARN("MUIServerContext: window {} of client {} refused, {} windows are open already", id.ToString(),
                    clientId_, windows_.size());
        return false;
    }
    AssetLink link = script;
    std::shared_ptr<Asset> asset = link.Resolve(true);
    if (!asset) {
        YQ_LOG_WARN("MUIServerContext::OpenWindow: asset not found");
        Refuse(id);
        return false;
    }
    // Only the tessary's window scripts have server halves: any other Lua file of the
    // server (its own scripts, a library) is not the client's to run.
    const char* why = nullptr;
    if (asset->type != kLuaFileType)
        why = "not a LuaFile";
    else if (luaState_->ProjectRoot() == luaState_->SystemRoot() ||
             !FilePath::FromUtf8(asset->fullPath).Normalize().IsInside(FilePath::FromUtf8(luaState_->ProjectRoot())))
        why = "not a script of the tessary";
    else if (asset->sidecar.uiWindows.empty())
        why = "the script declares no windows";
    if (why) {
        YQ_LOG_WARN("MUIServerContext::OpenWindow: client {} may not open '{}' ({})", clientId_, asset->relativePath,
                    why);
        Refuse(id);
        return false;
    }
    lua::LuaRef result;
    if (!luaState_->DoAssetFile(asset, result, std::string()) || result.State() == nullptr) {
        YQ_LOG_WARN("MUIServerContext::OpenWindow: DoFileObjScript failed ({})", asset->name);
        Refuse(id);
        return false;
    }
    lua_State* L = luaState_->L();
    const int top = lua_gettop(L);
    PrepareJob prepare{&result, RpcBinding{serial_, id}};
    std::string error;
    const bool prepared = lua::ProtectedRun(L, &PrepareServerHalf, &prepare, &error);
    lua_settop(L, top);
    if (!prepare.isTable) {
        YQ_LOG_WARN("MUIServerContext::OpenWindow: script did not return a table ({})", asset->name);
        Refuse(id);
        return false;
    }
    if (!prepare.wantsServer) {
        YQ_LOG_WARN("MUIServerContext::OpenWindow: client {} may not open '{}' (its table does not set serverRpc)",
                    clientId_, asset->relativePath);
        Refuse(id);
        return false;
    }
    if (!prepared) {
        YQ_LOG_WARN("MUIServerContext::OpenWindow: the table of '{}' refused its server fields: {}",
                    asset->relativePath, error);
        Refuse(id);
        return false;
    }

    refused_.erase(id);
    if (it == windows_.end())
        it = windows_.emplace(id, WindowHalf{}).first;
    WindowHalf& half = it->second;
    Drop(half);
    half.script = link;
    half.table = std::move(result);
    half.visible = true;

    OwnCall start;
    start.state = luaState_;
    start.table = &half.table;
    start.function = "SvStart";
    RunProtected(start);
    lua_settop(L, top);
    return true;
}

void MUIServerContext::CloseWindow(const Guid& id) {
    auto it = windows_.find(id);
    if (it != windows_.end()) {
        Drop(it->second);
        windows_.erase(it);
    }
    UpdateTimes().erase(id);
}

void MUIServerContext::SetWindowVisible(const Guid& id, bool visible) {
    auto it = windows_.find(id);
    if (it != windows_.end())
        it->second.visible = visible;
}

bool MUIServerContext::ReceiveRpc(const Guid& window, std::string_view function, std::string_view arguments,
                                  std::uint64_t clientId) {
    if (!luaState_ || !luaState_->IsOpen())
        return true;
    auto it = windows_.find(window);
    if (it == windows_.end()) {
        // A refused window stays refused: asking the client to reopen it would loop.
        if (refused_.count(window) != 0)
            return true;
        YQ_LOG_WARN("MUIServerContext::ReceiveRpc: window not found for RPC '{}' (guid={})", function,
                    window.ToString());
        return false;
    }
    lua_State* L = luaState_->L();
    if (it->second.table.State() != L)
        return true;
    if (IsReservedFunctionName(function)) {
        YQ_LOG_WARN("MUIServerContext::ReceiveRpc: client {} may not call '{}'", clientId, function);
        return true;
    }
    WindowHalf& half = it->second;
    const lua::LuaRef* kept = KeptKey(half, function);
    // The common call, by a name the half keeps, with nil, booleans and numbers for
    // arguments: looked up and pushed without making anything (so outside a protected
    // call), then called through the state's safe call as any script function is. Any
    // other call, and one whose client id would be misrepresented, takes the way below.
    if (kept) {
        const int top = lua_gettop(L);
        if (PushKeptField(half, *kept)) {
            if (lua_type(L, -1) != LUA_TFUNCTION) {
                lua_settop(L, top); // as below: nothing of that name to call
                return true;
            }
            constexpr std::uint64_t kFirstUnsigned = std::uint64_t(1) << 63;
            lua_pushvalue(L, top + 1); // the table, the function's first argument
            const int count = clientId < kFirstUnsigned ? ui::MuiRpcPushPlainArgs(L, arguments) : -1;
            if (count >= 0 && lua_checkstack(L, 2)) {
                lua_pushinteger(L, static_cast<lua_Integer>(clientId));
                ui::CallSafely(*luaState_, count + 2).Release(); // its errors are the state's to report
                lua_settop(L, top);
                return true;
            }
        }
        lua_settop(L, top);
    }
    OwnCall call;
    call.state = luaState_;
    call.table = &half.table;
    call.function = function;
    call.extra = OwnCall::Extra::RemoteArgs;
    call.bytes = arguments;
    call.clientId = clientId;
    call.inSafeCall = true;
    const int top = lua_gettop(L);
    // The lookup, the arguments and the call run as one function of the state's safe
    // call (its "__callSafely" and message handler): one protected call a call, as for
    // any script callback, and the instruction budget is still the call's own.
    if (!lua_checkstack(L, 4)) {
        YQ_LOG_WARN("MUIServerContext::ReceiveRpc: call '{}' from client {} dropped: Lua stack exhausted", function,
                    clientId);
        return true;
    }
    lua_pushcfunction(L, &RunOwnCall);
    lua_pushlightuserdata(L, &call);
    {
        const lua::CallResult r = ui::CallSafely(*luaState_, 1);
        // The function's own errors are the state's to report (its safe call does, as
        // before); one raised before the function ran (looking it up, reading the
        // arguments) is logged here, as the separate protected run did.
        if (!r.Ok() && !call.found)
            YQ_LOG_WARN("MUIServerContext: '{}' failed: {}", function, r.Error());
    }
    lua_settop(L, top);
    if (!call.dropped.empty())
        YQ_LOG_WARN("MUIServerContext::ReceiveRpc: call '{}' from client {} dropped: {}", function, clientId,
                    call.dropped);
    // The next call by this name finds its key (the window is found again: the call
    // may have closed it).
    if (!kept)
        KeepKeys(window, function);
    return true;
}

bool MUIServerContext::FrameShareLeft() const {
    return frameCalls_ < kMaxCallsPerFrame && frameSeconds_ < kCallSecondsPerFrame;
}

// Within a walk of records the end of one is the start of the next: one clock read a
// record instead of two. What lies between two records of a walk (the next chunk's
// reading) is this client's cost as well.
std::chrono::steady_clock::time_point MUIServerContext::RecordStart() const {
    return chained_ ? chainClock_ : std::chrono::steady_clock::now();
}

void MUIServerContext::Charge(std::chrono::steady_clock::time_point start) {
    const auto end = std::chrono::steady_clock::now();
    ++frameCalls_;
    frameSeconds_ += std::chrono::duration<double>(end - start).count();
    if (chained_)
        chainClock_ = end;
}

void MUIServerContext::Run(WindowRecord& record, std::uint64_t, bool&) {
    using Kind = WindowRecord::Kind;
    switch (record.kind) {
    case Kind::Close:
        CloseWindow(record.window);
        return;
    case Kind::Visible:
        SetWindowVisible(record.window, record.visible);
        return;
    case Kind::Open:
        break;
    }
    const auto start = RecordStart();
    OpenWindow(record.window, record.script);
    Charge(start);
}

void MUIServerContext::RunCall(const Guid& window, std::string_view function, std::string_view arguments,
                               std::uint64_t clientId, bool& resync) {
    const auto start = RecordStart();
    if (!ReceiveRpc(window, function, arguments, clientId))
        resync = true;
    Charge(start);
}

void MUIServerContext::BeginRecords() {
    if (chained_)
        return;
    chained_ = true;
    chainClock_ = std::chrono::steady_clock::now();
}

void MUIServerContext::EndRecords() { chained_ = false; }

bool MUIServerContext::Receive(WindowRecord record, std::uint64_t clientId, bool& resync) {
    // Records keep their order: once one waits, the later ones wait behind it.
    const bool costly = record.kind == WindowRecord::Kind::Open;
    if (GetWaitingCount() == 0 && (!costly || FrameShareLeft())) {
        Run(record, clientId, resync);
        return true;
    }
    if (GetWaitingCount() >= kMaxWaitingRecords)
        return false;
    Waiting w;
    w.window = record.window;
    w.call = false;
    waitingRecords_.push_back(std::move(record));
    waiting_.push_back(w);
    return true;
}

bool MUIServerContext::ReceiveCall(const Guid& window, std::string_view function, std::string_view arguments,
                                   std::uint64_t clientId, bool& resync) {
    if (GetWaitingCount() == 0 && FrameShareLeft()) {
        RunCall(window, function, arguments, clientId, resync);
        return true;
    }
    if (GetWaitingCount() >= kMaxWaitingRecords)
        return false;
    // The bytes are the message's: at most what the client sent, never a size it claims.
    Waiting w;
    w.window = window;
    w.at = waitingBytes_.size();
    w.nameBytes = static_cast<std::uint32_t>(function.size());
    w.argumentBytes = static_cast<std::uint32_t>(arguments.size());
    waitingBytes_.append(function);
    waitingBytes_.append(arguments);
    waiting_.push_back(w);
    return true;
}

void MUIServerContext::RunWaiting(std::uint64_t clientId, bool& resync) {
    if (GetWaitingCount() != 0 && FrameShareLeft()) {
        // A walk of the caller's goes on through these records; else they are one.
        const bool outer = chained_;
        BeginRecords();
        struct End {
            MUIServerContext& self;
            bool keep;
            ~End() {
                if (!keep)
                    self.EndRecords();
                self.CompactWaiting();
            }
        } end{*this, outer};
        while (GetWaitingCount() != 0 && FrameShareLeft()) {
            // Taken by value and by index: the containers may grow while a record runs.
            const Waiting w = waiting_[waitingHead_];
            if (w.call) {
                // Read in place; the bytes stay where they are until the walk ends.
                const std::string_view function(waitingBytes_.data() + w.at, w.nameBytes);
                const std::string_view arguments(waitingBytes_.data() + w.at + w.nameBytes, w.argumentBytes);
                ++waitingHead_;
                RunCall(w.window, function, arguments, clientId, resync);
            } else {
                WindowRecord record = std::move(waitingRecords_.front());
                waitingRecords_.pop_front();
                ++waitingHead_;
                Run(record, clientId, resync);
            }
        }
    }
    frameCalls_ = 0;
    frameSeconds_ = 0;
}

void MUIServerContext::CompactWaiting() {
    // Bytes past this much are given back once nothing waits; below it the room stays
    // for the next flood.
    constexpr std::size_t kKeptBytes = std::size_t(1) << 20;
    if (waitingHead_ == waiting_.size()) {
        waiting_.clear();
        waitingHead_ = 0;
        if (waitingBytes_.capacity() > kKeptBytes)
            std::string().swap(waitingBytes_);
        else
            waitingBytes_.clear();
        return;
    }
    // Once half the entries ran, the rest move to the front: each record is moved at
    // most about once more than it is run.
    if (waitingHead_ * 2 < waiting_.size())
        return;
    std::size_t used = waitingBytes_.size();
    for (std::size_t i = waitingHead_; i < waiting_.size(); ++i)
        if (waiting_[i].call) {
            used = waiting_[i].at;
            break;
        }
    waitingBytes_.erase(0, used);
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(waitingHead_));
    waitingHead_ = 0;
    for (Waiting& w : waiting_)
        if (w.call)
            w.at -= used;
}

bool MUIServerContext::QueueRpc(const Guid& window, std::string function, std::string arguments) {
    if (outgoing_.size() >= kMaxOutgoing)
        return false;
    outgoing_.push_back({window, std::move(function), std::move(arguments)});
    return true;
}

std::vector<MUIServerContext::OutgoingRpc> MUIServerContext::TakeOutgoingRpcs() {
    std::vector<OutgoingRpc> out;
    out.swap(outgoing_);
    return out;
}

void MUIServerContext::Update(double dt) {
    if (!luaState_ || !luaState_->IsOpen())
        return;
    lua_State* L = luaState_->L();
    lua::EnsureStack(L, 8);
    const int top = lua_gettop(L);
    // A script's Update may close windows of this context (through a call that reaches
    // the server), so the walk goes by ids, not iterators.
    std::vector<Guid> ids;
    ids.reserve(windows_.size());
    for (const auto& [id, half] : windows_)
        ids.push_back(id);
    for (const Guid& id : ids) {
        auto it = windows_.find(id);
        if (it == windows_.end() || it->second.table.State() != L)
            continue;
        bool called = false;
        // A window without "Update" costs a lookup that makes nothing, no protected run.
        bool wanted = it->second.visible;
        if (wanted && PushKeptField(it->second, it->second.updateKey)) {
            wanted = lua_type(L, -1) == LUA_TFUNCTION;
            lua_settop(L, top);
        } else if (wanted) {
            KeepKeys(id, std::string_view());
            it = windows_.find(id);
            wanted = it != windows_.end() && it->second.table.State() == L;
        }
        if (wanted) {
            OwnCall update;
            update.state = luaState_;
            update.table = &it->second.table;
            update.function = "Update";
            update.extra = OwnCall::Extra::Number;
            update.number = dt;
            const auto start = std::chrono::steady_clock::now();
            RunProtected(update);
            const auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
            lua_settop(L, top);
            if ((called = update.found))
                UpdateTimes()[id] = static_cast<double>(ns.count()) / 1e9;
        }
        if (!called)
            UpdateTimes().erase(id);
    }
}

void MUIServerContext::Reset() {
    if (!windows_.empty())
        YQ_LOG_INFO("MUIServerContext::Reset: dropping {} window(s)", windows_.size());
    for (auto& [id, half] : windows_)
        Drop(half);
    windows_.clear();
    refused_.clear();
    outgoing_.clear();
    waiting_.clear();
    waitingHead_ = 0;
    waitingBytes_.clear();
    waitingRecords_.clear();
    UpdateTimes().clear();
}

const MUIServerContext::WindowHalf* MUIServerContext::FindWindow(const Guid& id) const {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second;
}

} // namespace yq::studio
