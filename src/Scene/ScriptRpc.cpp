// Remote procedure calls between the server and client halves of a script: the
// argument buffer, the two Lua entry points that send, and the receiving side.
//
// Argument buffer: a count (one byte below 255, else 255 and a u32), then each value as
// a u16 type tag and its data. Tables are 133 {u16 integer keys, u16 text keys, entries,
// 0}; an entry is a key kind (1 u8, 2 i64, 3 short text) with its key, then the value.
// A table met again within one argument is 134 with the path it was first written
// under ("" for the argument, then "." and each key). Nil is 135; assets travel as 136
// AssetLink records, objects as 615 ObjectLink records; other values in their type's
// binary form.
//
// Peers may be hostile: the reader counts every table level in the one nesting limit of
// value readers, takes the counts of the buffer only as hints bounded by the bytes left,
// pushes no more values than the stack grants and runs inside a protected call.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/Script.h"
#include "Core/Script/ScriptSync.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Core/XFile.h"
#include "Core/YQAny.h"
#include "Core/YQType.h"
#include "Scene/Object.h"
#include "Scene/ObjectLink.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Scene/ScriptDetail.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace yq::scene {

namespace {

// Turns the arguments of a script's RPC call into bytes and, at the other end, turns them back
// into a function call. Sending runs from ScriptInstanceRpc through SendRpcFromLua and SendRpc to
// QueueRpcMessage, which fills a private buffer through Writer before handing it to the sync
// queue. ReceiveRpc consumes one record, decides whether the script may be called, then decodes
// with Reader and calls the function inside one protected block. Writer and Reader are mirror
// images: they have to build the same path strings and register a table before its entries, or
// table references stop resolving.
constexpr std::uint16_t kTagLuaTable = 133;
constexpr std::uint16_t kTagLuaTableRef = 134;
constexpr std::uint16_t kTagLuaNil = 135;
constexpr std::uint16_t kTagAssetLink = 136;
// 119 and 600 are the types of live values on the Lua stack. Writer replaces them with 136 and
// 615, and Reader refuses them if they arrive.
constexpr std::uint16_t kTagAsset = 119;
constexpr std::uint16_t kTagObject = 600;
constexpr std::uint16_t kTagObjectLink = 615;
// A table path longer than this cannot come from a real script; refusing it keeps a
// crafted buffer from multiplying its key bytes by the nesting depth.
constexpr std::size_t kMaxTablePath = 64 * 1024;

std::string TypeNameOf(std::uint16_t id) {
    if (id == 0)
        return "Invalid";
    const char* n = YQTypeGetName(id);
    return n != nullptr && *n != '\0' ? std::string(n) : std::string("Invalid");
}

// Being noreturn, it can end a switch branch or a failed check without a return after it.
[[noreturn]] void Unsupported(std::uint16_t id) { throw std::runtime_error("Unsupported RPC type : " + TypeNameOf(id)); }

// Lives for one WriteRpcValue call and owns nothing. The path map belongs to the caller and must
// span one whole argument. A throw can leave half a value in the output, so callers have to
// discard the buffer then.
struct Writer {
    lua_State* L;
    XFile& out;
    Script::RpcWriterMap& paths;

    void Value(int idx, const std::string& path) {
        // Held for the whole call, so the recursion from Value to Table and back adds a level for
        // each nested table.
        YQNestingGuard level;
        if (level.TooDeep())
            throw std::runtime_error("RPC: table nesting too deep");
        // Table passes -1 for an entry's value, and that index would point elsewhere as soon as
        // something is pushed, as the lua_next loop does.
        idx = lua_absindex(L, idx);
        const std::uint16_t id = Lua::GetTypeFromStack(L, idx);
        // Checked before the first byte, so a refused type leaves no stray tag behind.
        if (!IsRpcValueType(id))
            Unsupported(id);
        switch (id) {
        case kTagAsset: {
            std::shared_ptr<Asset> asset = Lua::GetAssetFromObj(lua::LuaRef(L, idx));
            if (!asset)
                throw std::runtime_error("RPC: Asset is not a valid AssetPtr.");
            out.Save<std::uint16_t>(kTagAssetLink);
            AssetLink(asset).XFileWrite(out);
            return;
        }
        case kTagLuaTable:
            // Table writes the tag itself, because only its path lookup tells whether this is a
            // new table or a reference.
            Table(idx, path);
            return;
        case kTagObject: {
            auto* object = static_cast<Object*>(lua::ToObject(L, idx, lua::TypeOf<Object>()));
            if (object == nullptr || !object->GetSelf())
                throw std::runtime_error("RPC: Object is not a valid ObjectPtr.");
            out.Save<std::uint16_t>(kTagObjectLink);
            ObjectLink(object->GetSelf()).XFileWrite(out);
            return;
        }
        case kTagLuaNil:
            out.Save<std::uint16_t>(kTagLuaNil);
            return;
        default: {
            YQAny value;
            // The converted value must have the very type that passed the check above; otherwise
            // the receiver would meet a type that was never checked.
            if (!YQAny::FromSolObject(value, lua::LuaRef(L, idx)) || value.GetTypeId() != id)
                Unsupported(id);
            // No tag is saved here because the value writes its own. That is why Reader steps back
            // two bytes before loading one.
            value.XFileWrite(out);
            return;
        }
        }
    }

    // Writes a table in full the first time and as a path afterwards. If one table sits under both
    // a and b and lua_next yields a first, the contents go out under ".a" and b becomes a
    // reference to ".a". Identity is the table's address, so two equal but separate tables are
    // both written in full.
    void Table(int idx, const std::string& path) {
        const void* identity = lua_topointer(L, idx);
        if (auto it = paths.find(identity); it != paths.end()) {
            out.Save<std::uint16_t>(kTagLuaTableRef);
            out.SaveString(it->second);
            return;
        }
        // Registered before the entries are walked: a table that contains itself then meets its
        // own path and ends in a reference instead of recursing.
        paths.emplace(identity, path);
        out.Save<std::uint16_t>(kTagLuaTable);
        // Remembers where the two counts sit. They are known only after the walk, so zeros hold
        // their place until PatchU16 fills them in.
        const std::uint64_t counts = out.Size();
        out.Save<std::uint16_t>(0);
        out.Save<std::uint16_t>(0);
        std::uint32_t intKeys = 0;
        std::uint32_t textKeys = 0;
        // A value that is typed as a table but is not a plain Lua table goes out with no entries.
        if (lua_type(L, idx) == LUA_TTABLE) {
            lua::EnsureStack(L, 4);
            lua_pushnil(L);
            // lua_next is a raw walk, so no script metamethod runs and edits the table in the
            // middle of it.
            while (lua_next(L, idx) != 0) {
                std::string child;
                // Lua stores a float key with a whole value as an integer, so 2.0 arrives here as
                // 2, while 1.5 ends in the error below.
                if (lua_type(L, -2) == LUA_TNUMBER && lua_isinteger(L, -2)) {
                    const lua_Integer k = lua_tointeger(L, -2);
                    // Small keys take two bytes with their kind, others nine: 255 is written as
                    // kind 1, while 256 and -1 use kind 2.
                    if (k >= 0 && k <= 255) {
                        out.Save<std::uint8_t>(1);
                        out.Save<std::uint8_t>(static_cast<std::uint8_t>(k));
                    } else {
                        out.Save<std::uint8_t>(2);
                        out.Save<std::int64_t>(k);
                    }
                    child = path + "." + std::to_string(k);
                    ++intKeys;
                } else if (lua_type(L, -2) == LUA_TSTRING) {
                    std::size_t n = 0;
                    // Reached only for real strings. On a number key lua_tolstring would convert
                    // the key in place and confuse the next lua_next.
                    const char* s = lua_tolstring(L, -2, &n);
                    out.Save<std::uint8_t>(3);
                    out.SaveString(std::string_view(s, n));
                    child = path + "." + std::string(s, n);
                    ++textKeys;
                } else {
                    throw std::runtime_error(
                        fmt::format("Only string or integer are allowed as table keys ({}).", luaL_typename(L, -2)));
                }
                Value(-1, child);
                // Drops the value but keeps the key, which lua_next needs to find the following
                // entry.
                lua_pop(L, 1);
            }
        }
        out.Save<std::uint8_t>(0);
        // Only the low 16 bits are kept, so 65,536 integer keys are recorded as 0. Reading still
        // works, because the reader stops at the closing 0 kind and uses the counts merely to
        // presize the table.
        out.PatchU16(counts, static_cast<std::uint16_t>(intKeys));
        out.PatchU16(counts + 2, static_cast<std::uint16_t>(textKeys));
    }
};

// Reads what Writer produced, leaving one Lua value per Value call. The path map must be given as
// an absolute index, since the stack grows while nested tables are being built.
struct Reader {
    lua_State* L;
    XFile& in;
    Scene* scene;
    int pathMap; // stack index of the table from path to table

    // Pushes one value.
    void Value(const std::string& path) {
        YQNestingGuard level;
        if (level.TooDeep())
            XFile::ThrowLoadFailed();
        // Asked for at each level, because every open table keeps itself and a pending key on the
        // stack while its child is read.
        lua::EnsureStack(L, 4);
        const std::uint16_t tag = in.Load<std::uint16_t>();
        switch (tag) {
        case kTagLuaTable:
            Table(path);
            return;
        case kTagLuaTableRef: {
            const std::string ref = in.LoadString();
            lua_pushlstring(L, ref.data(), ref.size());
            lua_rawget(L, pathMap);
            // Only a path registered earlier in the same argument resolves. The lookup pushes the
            // very same table, so sharing and cycles survive the trip.
            if (lua_type(L, -1) != LUA_TTABLE) {
                lua_pop(L, 1);
                throw std::runtime_error("Unknown table reference id: " + ref);
            }
            return;
        }
        case kTagLuaNil:
            lua_pushnil(L);
            return;
        case kTagObjectLink: {
            ObjectLink link;
            link.XFileRead(in);
            // A missing scene, a nil id and an unknown object all become nil, so the argument
            // keeps its position and later ones do not shift.
            std::shared_ptr<Object> object =
                scene != nullptr && !link.GetId().IsNil() ? scene->GetObjectSharedById(link.GetId()) : nullptr;
            if (object)
                lua::Push(L, object);
            else
                lua_pushnil(L);
            return;
        }
        default:
            break;
        }
        // Gives the two tag bytes back, because the value's own reader expects to start at its
        // type.
        in.SetReadPos(in.GetReadPos() - 2);
        YQAny value;
        value.XFileRead(in);
        const std::uint16_t id = value.GetTypeId();
        // The shared type list admits 119 and 600 for the sender's sake, so they are excluded here
        // by hand. If the value came back without a type, the error names the tag that was read.
        if (!IsRpcValueType(id) || id == kTagAsset || id == kTagObject)
            Unsupported(id != 0 ? id : tag);
        lua::LuaRef ref = value.PushToLua(L);
        ref.Push(L);
    }

    void Table(const std::string& path) {
        const std::uint16_t intHint = in.Load<std::uint16_t>();
        const std::uint16_t textHint = in.Load<std::uint16_t>();
        // Every entry takes at least four bytes: the hints never size beyond the buffer.
        const std::size_t cap = in.Remaining() / 4;
        // With 40 bytes left, a hint of 65,535 reserves 10 slots at most. The smallest entry is a
        // kind byte, a one-byte key and a two-byte tag.
        lua_createtable(L, static_cast<int>(std::min<std::size_t>(intHint, cap)),
                        static_cast<int>(std::min<std::size_t>(textHint, cap)));
        // An absolute index, still valid once keys and nested values are stacked above the table.
        const int table = lua_gettop(L);
        lua_pushlstring(L, path.data(), path.size());
        lua_rawget(L, pathMap);
        const bool taken = !lua_isnil(L, -1);
        lua_pop(L, 1);
        // The first table read under a path keeps it; a later one does not replace it. Registering
        // before the loop lets an entry refer back to the table that holds it.
        if (!taken) {
            lua_pushlstring(L, path.data(), path.size());
            lua_pushvalue(L, table);
            lua_rawset(L, pathMap);
        }
        for (;;) {
            const std::uint8_t kind = in.Load<std::uint8_t>();
            // This byte alone ends the table; the counts read above play no part in it.
            if (kind == 0)
                break;
            std::string child;
            lua::EnsureStack(L, 4);
            if (kind == 1) {
                const std::uint8_t k = in.Load<std::uint8_t>();
                lua_pushinteger(L, k);
                child = path + "." + std::to_string(k);
            } else if (kind == 2) {
                const std::int64_t k = in.Load<std::int64_t>();
                lua_pushinteger(L, static_cast<lua_Integer>(k));
                child = path + "." + std::to_string(k);
            } else if (kind == 3) {
                const std::string k = in.LoadString();
                lua_pushlstring(L, k.data(), k.size());
                child = path + "." + k;
            } else {
                throw std::runtime_error(fmt::format("Unknown LuaTableKeyType: {}.", kind));
            }
            // Tested before descending, so an overlong path is never stored in the path map or
            // extended by further keys.
            if (child.size() > kMaxTablePath)
                XFile::ThrowLoadFailed();
            Value(child);
            // Takes the key and the value off the stack together. Keys are always integers or
            // strings here, so the store cannot fail on a nil or NaN key; a nil value simply
            // leaves the key absent.
            lua_rawset(L, table);
        }
    }
};

// Reads the argument count: a byte, or 255 and a u32.
std::uint32_t ReadCount(XFile& in) {
    // 254 fits in the single byte, while 255 itself is sent as the marker followed by the u32.
    const std::uint8_t b = in.Load<std::uint8_t>();
    return b == 255 ? in.Load<std::uint32_t>() : b;
}

} // namespace

// The one list of types both directions accept. It holds live types as well as wire types, so a
// type added here also needs its branches in Writer and Reader checked.
bool IsRpcValueType(std::uint16_t id) {
    switch (id) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12:
    case 101: case 103: case 105: case 106: case 107: case 109: case 110: case 111: case 113: case 114:
    case 115: case 116: case 117: case 118: case 119: case 120: case 122: case 123: case 124:
    case 133: case 134: case 135: case 136: case 600: case 602: case 615:
    case 715: case 716: case 717: case 718: case 719: case 720:
        return true;
    default:
        return false;
    }
}

std::uint32_t Script::LuaArgsToBuffer(lua_State* L, int first, int last, XFile& out) {
    // An empty range writes nothing, not even a zero count. The record's argument flag is then
    // false, and the receiver does not look for a count.
    if (first > last)
        return 0;
    const auto n = static_cast<std::uint32_t>(last - first + 1);
    if (n < 255) {
        out.Save<std::uint8_t>(static_cast<std::uint8_t>(n));
    } else {
        out.Save<std::uint8_t>(255);
        out.Save<std::uint32_t>(n);
    }
    std::uint32_t written = 0;
    for (int i = first; i <= last; ++i) {
        // A new map for each argument: a table passed twice is written twice and arrives as two
        // separate tables.
        RpcWriterMap paths;
        WriteRpcValue(L, i, out, std::string(), paths);
        ++written;
    }
    if (written != n)
        throw std::runtime_error(
            fmt::format("Script::LuaArgsToBuffer: argCount mismatch, expected {}, got {}", n, written));
    return n;
}

void Script::WriteRpcValue(lua_State* L, int idx, XFile& out, const std::string& path, RpcWriterMap& paths) {
    Writer{L, out, paths}.Value(idx, path);
}

void Script::ReadRpcValue(lua_State* L, XFile& in, const std::string& path, int pathMap, Scene* scene) {
    // The index is made absolute before Reader pushes anything, so callers may pass a relative
    // one.
    Reader{L, in, scene, lua_absindex(L, pathMap)}.Value(path);
}

int Script::LuaArgsFromBuffer(lua_State* L, XFile& in, Scene* scene) {
    const std::uint32_t n = ReadCount(in);
    // Every value takes at least its two tag bytes.
    if (n > in.Remaining() / 2)
        XFile::ThrowLoadFailed();
    // Reserves a slot for each argument plus working room. The cap keeps the cast to int in range,
    // and the second test refuses larger counts even if the stack could grow that far.
    if (!lua_checkstack(L, static_cast<int>(std::min<std::uint32_t>(n, 1000000)) + 8) || n > 1000000)
        throw lua::LuaErrorText{"stack overflow"};
    for (std::uint32_t i = 0; i < n; ++i) {
        // Matches the sender's map per argument, so a reference cannot reach into an earlier
        // argument.
        lua_newtable(L); // this argument's path map
        const int map = lua_gettop(L);
        ReadRpcValue(L, in, std::string(), map, scene);
        // Takes the map out from under its value, leaving the arguments side by side in call
        // order.
        lua_remove(L, map);
    }
    return static_cast<int>(n);
}

// ---- sending ------------------------------------------------------------------------------

std::uint64_t Script::SendRpc(std::int64_t clientId, const std::string& function, lua_State* L, int first, int last) {
    LuaState* state = GetLuaStateChecked();
    if (!scriptValid || state == nullptr)
        throw std::runtime_error("RPC: script is not valid anymore!");
    return QueueRpcMessage(*state, clientId, function, L, first, last);
}

std::uint64_t Script::QueueRpcMessage(LuaState& state, std::int64_t clientId, const std::string& function,
                                      lua_State* L, int first, int last) {
    // The record is appended only once the buffer is whole: a failing value leaves the
    // sync buffers as they were.
    XFile args;
    const std::uint32_t n = LuaArgsToBuffer(L, first, last, args);
    // On the server a negative id becomes 0 and others pass through; on a client the target is 0
    // whatever the script gave.
    const std::int64_t target = state.IsServerSide() ? std::max<std::int64_t>(clientId, 0) : 0;
    return state.Sync().SyncRpc(target, GetId(), function, n != 0, args.Data());
}

// Accepts either a name and its values, or a client number, a name and its values. Everything from
// first up to the stack top counts as an argument, so the caller must leave no temporaries there.
// The fromInstance flag changes only the error text.
std::uint64_t Script::SendRpcFromLua(lua_State* L, int first, bool fromInstance) {
    const int top = lua_gettop(L);
    const int k = top - first + 1;
    if (k <= 0) {
        if (fromInstance)
            throw std::runtime_error("No arguments passed to RPC function.");
        throw std::runtime_error("Wrong arguments passed to RPC function.");
    }
    auto text = [L](int i) {
        std::size_t n = 0;
        const char* s = lua_tolstring(L, i, &n);
        return std::string(s, n);
    };
    // Tested by type, without coercion: a leading "5" is a function name, not a client number.
    if (lua_type(L, first) == LUA_TSTRING)
        return SendRpc(0, text(first), L, first + 1, top);
    if (k >= 2 && lua_type(L, first) == LUA_TNUMBER && lua_type(L, first + 1) == LUA_TSTRING) {
        std::int64_t client = 0;
        if (lua_isinteger(L, first)) {
            client = lua_tointeger(L, first);
        } else {
            lua_Integer v = 0;
            // A float counts only if it is a whole number in integer range: 3.0 selects client 3,
            // while 3.5, 1e300 and NaN all leave 0.
            if (lua_numbertointeger(lua_tonumber(L, first), &v))
                client = lua_tonumber(L, first) == static_cast<lua_Number>(v) ? v : 0;
        }
        return SendRpc(client, text(first + 1), L, first + 2, top);
    }
    throw std::runtime_error("Wrong arguments passed to RPC function.");
}

int ScriptInstanceRpc(lua_State* L) {
    // The work runs inside the guard so that C++ exceptions do not cross into Lua. The error is
    // raised only after the lambda has returned, when its strings and shared pointers are already
    // destroyed.
    const int code = lua::Guard(L, [L]() -> int {
        if (lua_gettop(L) < 2)
            throw std::runtime_error("No arguments passed to RPC function.");
        lua::EnsureStack(L, 3);
        lua_getfield(L, 1, "com");
        if (lua_isnil(L, -1))
            throw std::runtime_error("RPC: component object is missing!");
        auto* script = static_cast<Script*>(lua::ToObject(L, -1, lua::TypeOf<Script>()));
        if (script == nullptr)
            throw std::runtime_error("RPC: component error.");
        lua_getfield(L, -1, "RPC");
        const bool callable = lua_type(L, -1) == LUA_TFUNCTION;
        // Restores the stack to the caller's arguments; SendRpcFromLua would otherwise send these
        // two temporaries as values.
        lua_pop(L, 2);
        if (!callable)
            return 0;
        if (script->IsDestroyed())
            throw std::runtime_error("RPC: called on destroyed component!");
        // Keeps the component alive across the send even when a metamethod drops it.
        std::shared_ptr<Component> keep = script->GetSelf();
        // Starts at 2 because slot 1 holds the instance the method was called on.
        const std::uint64_t bytes = script->SendRpcFromLua(L, 2, true);
        if (bytes != 0)
            script->CountOutgoingRpc(bytes);
        return 0;
    });
    if (code < 0)
        lua::RaiseFromGuard(L, code);
    return code;
}

// ---- receiving ------------------------------------------------------------------------------

ScriptRecordResult ScriptReceiver::ReceiveRpc(Scene& scene, XFile& in, std::uint64_t fromClient, std::string* error) {
    const std::uint64_t start = in.GetReadPos();
    Guid id;
    std::string function;
    std::string args;
    bool hasArgs = false;
    // The record is read in full before anything is decided, so a skipped or refused call still
    // leaves the stream at the next record. The arguments are lifted out as one string, so a fault
    // in decoding them cannot shift that position.
    try {
        XFileRead(in, id);
        in.LoadString(function);
        hasArgs = in.Load<std::uint8_t>() == 1;
        if (hasArgs)
            in.ReadString(args);
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
        ++failed_;
        return ScriptRecordResult::Failed;
    }
    const std::uint64_t recordBytes = in.GetReadPos() - start;

    Component* c = scene.GetComponentById(id);
    // The type test has to come before the static cast below, since the id comes from the sender
    // and may name any component.
    if (c == nullptr || c->GetType() != kScriptTypeId)
        return ScriptRecordResult::Skipped;
    std::shared_ptr<Script> script = std::static_pointer_cast<Script>(c->GetSelf());
    if (!script || script->IsDestroyed() || !script->IsRunnable())
        return ScriptRecordResult::Skipped;

    // Applies to calls from clients only; an origin of 0 passes. A client needs a script with sync
    // enabled and a name that is not one of the hooks.
    if (fromClient != 0 && (!script->GetSync() || Script::IsHookName(function))) {
        auto& seen = refusedLogged_[fromClient];
        // One line per function name, for a bounded number of names: the client chooses them.
        if (seen.size() < 64 && std::find(seen.begin(), seen.end(), function) == seen.end()) {
            seen.push_back(function);
            YQ_LOG_WARN("RPC refused: client {} may not call '{}' of script {}", fromClient, function,
                        script->GetLuaFilePath());
        }
        return ScriptRecordResult::Refused;
    }

    LuaState* state = scene.GetLuaState();
    lua_State* L = state->L();
    const double begin = static_cast<double>(SteadyNowNs()) / 1e9;
    const bool client = !state->IsServerSide();
    Object* object = script->GetObject();
    const std::string objectName = object ? object->GetName() : std::string("unknown!");
    auto details = [&] {
        return function + ", Script: " + script->GetLuaFilePath() + ", Script name: " + script->GetName() +
               ", Object name: " + objectName;
    };

    bool readFailed = false;
    std::string readError;
    // The arguments get a buffer of their own, so reading beyond them cannot run into the next
    // record.
    XFile argBuffer(std::move(args));
    const int base = lua_gettop(L);
    ScriptRecordResult result = ScriptRecordResult::Applied;
    std::string failure;
    const bool ok = detail::RunProtected(
        L,
        [&](lua_State* S) {
            lua::EnsureStack(S, 4);
            // From here the stack holds the safe-call function, the instance, the looked-up
            // function and then the arguments. Cutting it back to callee - 1 drops them all at
            // once.
            state->CallSafely().function.Push(S);
            const int callee = lua_gettop(S);
            script->GetInstance().Push(S);
            const int inst = lua_gettop(S);
            // The whole name, embedded zero bytes included: a name cut at its first zero
            // byte could reach a hook the check above refused.
            lua_pushlstring(S, function.data(), function.size());
            // A client reaches only a Lua function the instance table itself holds: no
            // metamethod lookup (a script's __index could lead to the globals) and no
            // library function stored in a field.
            const bool remote = fromClient != 0;
            if (!remote) {
                lua_gettable(S, inst);
            } else if (lua_type(S, inst) == LUA_TTABLE) {
                lua_rawget(S, inst);
            } else {
                // Swaps the name for nil, so each branch leaves exactly one value above the
                // instance and the later index arithmetic holds.
                lua_pop(S, 1);
                lua_pushnil(S);
            }
            const bool isFunction =
                lua_type(S, -1) == LUA_TFUNCTION && !(remote && lua_iscfunction(S, -1));
            int n = 0;
            if (hasArgs) {
                try {
                    // Decoded even if the function was not found, so malformed arguments are
                    // reported as a failure rather than as a missing function.
                    n = Script::LuaArgsFromBuffer(S, argBuffer, &scene);
                } catch (const std::exception& e) {
                    // A Lua error may itself be travelling as a C++ exception; it has to go on to
                    // the protected call instead of being taken for a read error.
                    if (lua::IsLuaUnwind())
                        throw;
                    readFailed = true;
                    readError = e.what();
                } catch (const lua::LuaErrorText& e) {
                    readFailed = true;
                    readError = e.text;
                }
                if (readFailed) {
                    lua_settop(S, callee - 1);
                    return;
                }
                if (client && argBuffer.Remaining() != 0)
                    YQ_LOG_ERROR(" Client::ProcessSyncMessage - RPC params not read completely! Function: {}",
                                 details());
            }
            if (!isFunction) {
                // Only logged: the result stays Applied and the failure count does not change.
                YQ_LOG_INFO("RPC function not found in target object. Function name: {}", details());
                lua_settop(S, callee - 1);
                return;
            }
            // callSafely(fn, self, values...): the function goes below the instance.
            lua_pushvalue(S, inst + 1);
            // With two arguments the stack goes from callee, instance, fn, a, b to callee, fn,
            // instance, a, b. The call then passes n + 2 = 4 values, the function and the instance
            // included.
            lua_remove(S, inst + 1);
            lua_insert(S, inst);
            lua::CallResult r = lua::PCall(S, n + 2, state->CallSafely().handler);
            (void)r;
            lua_settop(S, callee - 1);
        },
        &failure);
    // Also covers the failure path, where the lambda was left before its own cleanup.
    lua_settop(L, base);
    if (!ok) {
        // A metamethod of the instance or a stack that cannot grow: the record is lost.
        ++failed_;
        if (client)
            YQ_LOG_ERROR("Client::ProcessSyncMessage - RPC call failed: {}", failure);
        if (error)
            *error = failure;
        result = ScriptRecordResult::Failed;
    } else if (readFailed) {
        ++failed_;
        if (client)
            YQ_LOG_ERROR("Client::ProcessSyncMessage - RPC Script::LuaArgsFromBuffer error");
        if (error)
            *error = readError;
        result = ScriptRecordResult::Failed;
    }
    // The called function may have destroyed its own component; the shared pointer keeps the
    // object valid for this test. Failed calls are counted too, while skipped and refused ones
    // returned earlier.
    if (!script->IsDestroyed()) {
        if (GetProfileScriptsUpdate())
            script->AddRpcReceiveTime(static_cast<double>(SteadyNowNs()) / 1e9 - begin);
        script->CountIncomingRpc(recordBytes + 14);
    }
    return result;
}

} // namespace yq::scene
