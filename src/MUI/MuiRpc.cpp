#include "MUI/MuiRpc.h"

#include "Core/Script/Script.h"
#include "Core/XFile.h"
#include "Core/YQAny.h"
#include "Core/YQType.h"

#include <lua.hpp>

#include <cstring>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace yq::ui {

namespace {

[[noreturn]] void Fail(const std::string& text) { throw std::runtime_error(text); }

[[noreturn]] void FailType(std::uint16_t id) {
    Fail(std::string("Unsupported MUI RPC type: ") + (id == 0 ? "Invalid" : YQTypeGetName(id)));
}

void CheckStack(lua_State* L, int n) {
    if (!lua_checkstack(L, n))
        Fail("MUI RPC: Lua stack exhausted");
}

std::string ChildPath(const std::string& path, const std::string& key) {
    if (path.size() + 1 + key.size() > kMuiRpcMaxPathBytes)
        Fail("MUI RPC: table path too long");
    std::string out;
    out.reserve(path.size() + 1 + key.size());
    out += path;
    out += '.';
    out += key;
    return out;
}

// The type ids of the values written and read directly (as YQAny writes them).
constexpr std::uint16_t kTypeFloat = YQNativeType<float>::id;
constexpr std::uint16_t kTypeInt64 = YQNativeType<std::int64_t>::id;
constexpr std::uint16_t kTypeBool = YQNativeType<bool>::id;
constexpr std::uint16_t kTypeText = YQNativeType<std::string>::id;

// Appends to a string as an XFile writes (little-endian images, the short text
// coding): the scalars and texts of a call go straight into the caller's bytes.
class StringSink {
public:
    explicit StringSink(std::string& out) : out_(out) {}
    template <class T>
    void Save(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        if constexpr (std::is_same_v<T, bool>) {
            out_.push_back(v ? '\1' : '\0');
        } else {
            char bytes[sizeof(T)];
            std::memcpy(bytes, &v, sizeof(T));
            out_.append(bytes, sizeof(T));
        }
    }
    void SaveString(std::string_view text) {
        if (text.size() < 255) {
            Save(static_cast<std::uint8_t>(text.size()));
        } else {
            Save(static_cast<std::uint8_t>(255));
            Save(static_cast<std::uint32_t>(text.size()));
        }
        out_.append(text);
    }

private:
    std::string& out_;
};

template <class Out>
void WriteCount(Out& out, std::uint32_t n) {
    if (n < 255) {
        out.Save(static_cast<std::uint8_t>(n));
    } else {
        out.Save(static_cast<std::uint8_t>(255));
        out.Save(n);
    }
}

// ---- writing ---------------------------------------------------------------------------

// Nil, booleans, numbers and texts are what calls carry most: they are written here
// as their types write themselves (the same bytes), without the typed value and its
// two references that the other types go through. False for any other value.
template <class Out>
bool WriteScalar(lua_State* L, int idx, Out& out) {
    switch (lua_type(L, idx)) {
    case LUA_TNIL:
        out.Save(kMuiRpcNil);
        return true;
    case LUA_TBOOLEAN:
        out.Save(kTypeBool);
        out.template Save<bool>(lua_toboolean(L, idx) != 0);
        return true;
    case LUA_TNUMBER:
        if (lua_isinteger(L, idx)) {
            out.Save(kTypeInt64);
            out.template Save<std::int64_t>(static_cast<std::int64_t>(lua_tointeger(L, idx)));
        } else {
            out.Save(kTypeFloat);
            out.template Save<float>(static_cast<float>(lua_tonumber(L, idx)));
        }
        return true;
    case LUA_TSTRING: {
        std::size_t n = 0;
        const char* s = lua_tolstring(L, idx, &n);
        out.Save(kTypeText);
        out.SaveString(std::string_view(s, n));
        return true;
    }
    default:
        return false;
    }
}

class Writer {
public:
    Writer(lua_State* L, XFile& out) : L_(L), out_(out) {}

    void WriteValue(int idx, const std::string& path, int depth) {
        idx = lua_absindex(L_, idx);
        if (WriteScalar(L_, idx, out_))
            return;
        CheckStack(L_, 3); // the type's look at the metatable
        const std::uint16_t id = Lua::GetTypeFromStack(L_, idx);
        if (!IsMuiRpcType(id))
            FailType(id);
        if (id == kMuiRpcTable && lua_type(L_, idx) == LUA_TTABLE) {
            WriteTable(idx, path, depth);
            return;
        }
        if (id == kMuiRpcNil || lua_isnil(L_, idx)) {
            out_.Save(kMuiRpcNil);
            return;
        }
        YQAny value;
        if (!YQAny::FromLuaObj(value, lua::LuaRef(L_, idx)) || value.GetTypeId() != id)
            FailType(value.GetTypeId());
        value.XFileWrite(out_);
    }

private:
    void WriteTable(int idx, const std::string& path, int depth) {
        if (depth >= kMuiRpcMaxDepth)
            Fail("MUI RPC: tables nested too deeply");
        const void* identity = lua_topointer(L_, idx);
        auto found = seen_.find(identity);
        if (found != seen_.end()) {
            out_.Save(kMuiRpcTableRef);
            out_.SaveString(found->second);
            return;
        }
        // An integer key and a text key of the same digits give two tables one path: a
        // reference to either would resolve to the first, so such an argument is refused.
        if (!paths_.emplace(path, identity).second)
            Fail("MUI RPC: ambiguous table path: " + path);
        // Recorded before the entries, so the table's own entries can refer to it.
        seen_.emplace(identity, path);
        out_.Save(kMuiRpcTable);
        const std::uint64_t countsAt = out_.Size();
        out_.Save(static_cast<std::uint16_t>(0));
        out_.Save(static_cast<std::uint16_t>(0));
        std::uint16_t intKeys = 0, textKeys = 0;
        CheckStack(L_, 4);
        lua_pushnil(L_);
        while (lua_next(L_, idx) != 0) {
            // key at -2, value at -1; the raw walk runs no metamethod.
            std::string key;
            if (lua_type(L_, -2) == LUA_TNUMBER && lua_isinteger(L_, -2)) {
                const lua_Integer k = lua_tointeger(L_, -2);
                ++intKeys;
                if (static_cast<std::uint64_t>(k) <= 255u) {
                    out_.Save(static_cast<std::uint8_t>(1));
                    out_.Save(static_cast<std::uint8_t>(k));
                } else {
                    out_.Save(static_cast<std::uint8_t>(2));
                    out_.Save(static_cast<std::int64_t>(k));
                }
                key = std::to_string(static_cast<long long>(k));
            } else if (lua_type(L_, -2) == LUA_TSTRING) {
                std::size_t n = 0;
                const char* s = lua_tolstring(L_, -2, &n);
                key.assign(s, n);
                ++textKeys;
                out_.Save(static_cast<std::uint8_t>(3));
                out_.SaveString(key);
            } else {
                Fail("MUI RPC: only string or integer table keys allowed");
            }
            // Only tables need their path; other values skip building it.
            const std::string child = lua_type(L_, -1) == LUA_TTABLE ? ChildPath(path, key) : std::string();
            WriteValue(-1, child, depth + 1);
            lua_pop(L_, 1);
        }
        out_.Save(static_cast<std::uint8_t>(0));
        out_.PatchU16(countsAt, intKeys);
        out_.PatchU16(countsAt + 2, textKeys);
    }

    lua_State* L_;
    XFile& out_;
    std::unordered_map<const void*, std::string> seen_;
    std::unordered_map<std::string, const void*> paths_;
};

// ---- reading ---------------------------------------------------------------------------

// Argument bytes read where they lie (a call's bytes in the message or in the
// server's waiting buffer), for the values that need no XFile: as an XFile reads,
// the same failure when bytes run out.
class ViewReader {
public:
    explicit ViewReader(std::string_view bytes) : bytes_(bytes) {}
    template <class T>
    T Load() {
        static_assert(std::is_trivially_copyable_v<T>);
        if (Remaining() < sizeof(T))
            XFile::ThrowLoadFailed();
        T v;
        std::memcpy(&v, bytes_.data() + pos_, sizeof(T));
        pos_ += sizeof(T);
        return v;
    }
    std::string_view LoadStringView() {
        std::uint32_t n = Load<std::uint8_t>();
        if (n == 255)
            n = Load<std::uint32_t>();
        if (Remaining() < n)
            XFile::ThrowLoadFailed();
        const std::string_view text = bytes_.substr(pos_, n);
        pos_ += n;
        return text;
    }
    std::size_t Remaining() const { return bytes_.size() - pos_; }
    std::size_t GetReadPos() const { return pos_; }
    void SetReadPos(std::size_t pos) { pos_ = pos; }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

// Nil and the scalar and text forms, read after their type id as their types read and
// push them; false (nothing read) for any other id. The stack has room for the value.
template <class In>
bool PushScalar(lua_State* L, In& in, std::uint16_t id) {
    switch (id) {
    case kMuiRpcNil:
        lua_pushnil(L);
        return true;
    case kTypeFloat:
        lua_pushnumber(L, static_cast<lua_Number>(in.template Load<float>()));
        return true;
    case kTypeInt64:
        lua_pushinteger(L, static_cast<lua_Integer>(in.template Load<std::int64_t>()));
        return true;
    case kTypeBool:
        lua_pushboolean(L, in.template Load<std::uint8_t>() != 0 ? 1 : 0);
        return true;
    case kTypeText: {
        const std::string_view text = in.LoadStringView();
        lua_pushlstring(L, text.data(), text.size());
        return true;
    }
    default:
        return false;
    }
}

class Reader {
public:
    Reader(lua_State* L, XFile& in) : L_(L), in_(in) {}

    // Pushes one value.
    void ReadValue(const std::string& path, int depth) {
        CheckStack(L_, 4);
        const std::uint64_t start = in_.GetReadPos();
        const std::uint16_t id = in_.Load<std::uint16_t>();
        if (id == kMuiRpcTable) {
            ReadTable(path, depth);
            return;
        }
        if (id == kMuiRpcTableRef) {
            const std::string target = in_.LoadString();
            auto found = tables_.find(target);
            if (found == tables_.end())
                Fail("MUI RPC: unknown table reference: " + target);
            found->second.Push(L_);
            return;
        }
        if (PushScalar(L_, in_, id))
            return;
        if (!IsMuiRpcType(id))
            FailType(id < kYQTypeCount && YQTypeGetInfoOf(&id) && YQTypeGetInfoOf(&id)->IsRegistered() ? id : 0);
        in_.SetReadPos(start);
        YQAny value;
        value.XFileRead(in_);
        if (value.GetTypeId() != id)
            FailType(value.GetTypeId());
        lua::LuaRef ref = value.PushToLua(L_);
        ref.Push(L_);
    }

private:
    void ReadTable(const std::string& path, int depth) {
        if (depth >= kMuiRpcMaxDepth)
            Fail("MUI RPC: tables nested too deeply");
        const std::uint16_t intKeys = in_.Load<std::uint16_t>();
        const std::uint16_t textKeys = in_.Load<std::uint16_t>();
        // Every entry takes at least three bytes: the counts only presize within that.
        const std::size_t most = in_.Remaining() / 3;
        lua_createtable(L_, static_cast<int>(std::min<std::size_t>(intKeys, most)),
                        static_cast<int>(std::min<std::size_t>(textKeys, most)));
        const int table = lua_gettop(L_);
        tables_.emplace(path, lua::LuaRef(L_, table)); // the first table keeps a path
        for (;;) {
            const std::uint8_t kind = in_.Load<std::uint8_t>();
            if (kind == 0)
                return;
            if (kind == 1 || kind == 2) {
                const std::int64_t key =
                    kind == 1 ? static_cast<std::int64_t>(in_.Load<std::uint8_t>()) : in_.Load<std::int64_t>();
                ReadEntryValue(path, std::to_string(static_cast<long long>(key)), depth);
                lua_rawseti(L_, table, static_cast<lua_Integer>(key));
            } else if (kind == 3) {
                const std::string key = in_.LoadString();
                ReadEntryValue(path, key, depth);
                lua_pushlstring(L_, key.data(), key.size());
                lua_insert(L_, -2);
                lua_rawset(L_, table);
            } else {
                Fail("MUI RPC: unknown table key type: " + std::to_string(kind));
            }
        }
    }

    void ReadEntryValue(const std::string& path, const std::string& key, int depth) {
        // The path is built only for a table value (peeked id), as the writer does.
        std::uint16_t next = 0;
        if (in_.Remaining() >= 2) {
            const std::uint64_t at = in_.GetReadPos();
            next = in_.Load<std::uint16_t>();
            in_.SetReadPos(at);
        }
        ReadValue(next == kMuiRpcTable ? ChildPath(path, key) : std::string(), depth + 1);
    }

    lua_State* L_;
    XFile& in_;
    std::unordered_map<std::string, lua::LuaRef> tables_;
};

} // namespace

bool IsMuiRpcType(std::uint16_t id) {
    if ((id >= 1 && id <= 12) || id == 101 || id == 103 || id == 105 || id == 106 || id == 107 || id == 109 ||
        id == 110 || id == 111 || id == 113 || id == 114 || (id >= 115 && id <= 118) || (id >= 122 && id <= 124) ||
        (id >= 133 && id <= 136) || id == 154 || id == 155 || (id >= 617 && id <= 620) || (id >= 701 && id <= 706) ||
        id == 710)
        return true;
    return false;
}

int MuiRpcWriteArgs(lua_State* L, int first, int count, std::string& out) {
    if (count <= 0)
        return 0;
    first = lua_absindex(L, first);
    StringSink sink(out);
    WriteCount(sink, static_cast<std::uint32_t>(count));
    int i = 0;
    while (i < count && WriteScalar(L, first + i, sink))
        ++i;
    if (i == count)
        return count;
    // The first other value and the rest through a file (a table patches its counts).
    XFile buffer(std::move(out));
    try {
        for (; i < count; ++i) {
            if (WriteScalar(L, first + i, buffer))
                continue;
            Writer writer(L, buffer); // each argument has its own table identities
            writer.WriteValue(first + i, std::string(), 0);
        }
    } catch (...) {
        out = std::move(buffer.Data());
        throw;
    }
    out = std::move(buffer.Data());
    return count;
}

int MuiRpcPushArgs(lua_State* L, std::string_view bytes) {
    if (bytes.empty())
        return 0;
    ViewReader view(bytes);
    std::uint32_t count = view.Load<std::uint8_t>();
    if (count == 255)
        count = view.Load<std::uint32_t>();
    // Each value takes at least its two id bytes.
    if (count > view.Remaining() / 2)
        Fail("XFile: File data load failed.");
    const int top = lua_gettop(L);
    try {
        std::uint32_t i = 0;
        // Scalars and texts are read where they lie; the first other value (a table, a
        // typed value) and the rest go through a copy the readers of those types take.
        for (; i < count; ++i) {
            CheckStack(L, 4);
            if (view.Remaining() < 2)
                break;
            const std::size_t at = view.GetReadPos();
            if (!PushScalar(L, view, view.Load<std::uint16_t>())) {
                view.SetReadPos(at);
                break;
            }
        }
        if (i < count) {
            XFile in{std::string(bytes)};
            in.SetReadPos(view.GetReadPos());
            for (; i < count; ++i) {
                // A scalar or a text needs no reader (it has no table paths).
                CheckStack(L, 4);
                if (in.Remaining() >= 2) {
                    const std::uint64_t at = in.GetReadPos();
                    if (PushScalar(L, in, in.Load<std::uint16_t>()))
                        continue;
                    in.SetReadPos(at);
                }
                Reader reader(L, in); // references never reach across arguments
                reader.ReadValue(std::string(), 0);
            }
        }
    } catch (const std::runtime_error&) {
        lua_settop(L, top); // the values read and the tables being filled when the bytes ran out
        throw;
    }
    return static_cast<int>(count);
}

int MuiRpcPushPlainArgs(lua_State* L, std::string_view bytes) {
    if (bytes.empty())
        return 0;
    const int top = lua_gettop(L);
    try {
        ViewReader view(bytes);
        std::uint32_t count = view.Load<std::uint8_t>();
        if (count == 255)
            count = view.Load<std::uint32_t>();
        // Each value takes at least its two id bytes: the room asked for is bounded by
        // the bytes there, and by what a Lua stack can hold at all (longer lists take
        // the full reader, which grows the stack as it goes and says when it is full).
        constexpr std::uint32_t kMostPlainValues = 100000;
        if (count > view.Remaining() / 2 || count > kMostPlainValues ||
            !lua_checkstack(L, static_cast<int>(count) + 1))
            return -1;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint16_t id = view.Load<std::uint16_t>();
            if (id == kMuiRpcNil || id == kTypeFloat || id == kTypeInt64 || id == kTypeBool) {
                PushScalar(L, view, id);
                continue;
            }
            lua_settop(L, top);
            return -1;
        }
        return static_cast<int>(count);
    } catch (const std::runtime_error&) {
        lua_settop(L, top); // the bytes ran out
        return -1;
    }
}

void MuiRpcReadArgs(lua_State* L, std::string_view bytes, std::vector<lua::LuaRef>& out) {
    const int top = lua_gettop(L);
    const int count = MuiRpcPushArgs(L, bytes);
    out.reserve(out.size() + static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        out.emplace_back(L, top + 1 + i);
    lua_settop(L, top);
}

} // namespace yq::ui
