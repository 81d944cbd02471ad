#pragma once
// References to Lua values and protected calls.
//
//   LuaRef        a counted reference to one Lua value in the registry (copy = new reference)
//   CallResult    outcome of a protected call; its values stay on the stack until it dies
//   OwnedState    owner of one lua_State (closed on destruction) with the default handler
//   DefaultMessageHandler   the message handler every protected call carries by default

#include <lua.hpp>

#include <string>

namespace yq::lua {

class LuaRef {
public:
    LuaRef() = default;
    // References the value at idx (nil and none give a reference to nil).
    LuaRef(lua_State* L, int idx);
    // References the value on top and pops it.
    static LuaRef Pop(lua_State* L);
    LuaRef(const LuaRef& o);
    LuaRef(LuaRef&& o) noexcept;
    LuaRef& operator=(const LuaRef& o);
    LuaRef& operator=(LuaRef&& o) noexcept;
    ~LuaRef();

    // The state's main thread (null for an empty reference).
    lua_State* State() const { return L_; }
    int RefId() const { return ref_; }
    // Pushes the value (nil when empty) on L, which must belong to the same state.
    void Push(lua_State* L) const;
    void Push() const { Push(L_); }
    // Lua type of the value; LUA_TNIL when empty.
    int Type() const;
    bool IsNil() const { return Type() == LUA_TNIL; }
    void Reset();
    // Forgets the value without touching the state: for a holder that outlived the
    // state the reference points into (the registry went with it).
    void Abandon() {
        L_ = nullptr;
        ref_ = LUA_NOREF;
    }

private:
    lua_State* L_ = nullptr;
    int ref_ = LUA_NOREF;
};

// Values of a finished protected call. On success they are the call's results, on
// failure `error` holds the text made by the message handler and no value is kept.
class CallResult {
public:
    CallResult() = default;
    CallResult(lua_State* L, int first, int count, bool ok, std::string error);
    CallResult(CallResult&& o) noexcept;
    CallResult& operator=(CallResult&& o) noexcept;
    CallResult(const CallResult&) = delete;
    CallResult& operator=(const CallResult&) = delete;
    ~CallResult() { Release(); }

    bool Ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string& Error() const { return error_; }
    int Count() const { return count_; }
    // Stack index of result i (0-based); valid while this object lives.
    int Index(int i) const { return first_ + i; }
    lua_State* State() const { return L_; }
    LuaRef Ref(int i) const;
    // Drops the values now (the stack returns to its height before the call). Inline:
    // most records a dispatch releases hold no values.
    void Release() {
        if (L_ != nullptr && count_ > 0)
            DropValues();
        count_ = 0;
    }
    // Drops the values now and holds the call's outcome instead (what assigning a new
    // record does, without making one).
    void Reset(lua_State* L, int first, int count, bool ok, std::string error);
    // Reset for a call that succeeded: no error text.
    void ResetOk(lua_State* L, int first, int count) {
        Release();
        L_ = L;
        first_ = first;
        count_ = count;
        ok_ = true;
        error_.clear();
    }
    // Gives the values up without popping them (a C function returns them as its results).
    int Detach() {
        int n = count_;
        count_ = 0;
        return n;
    }

private:
    void DropValues();

    lua_State* L_ = nullptr;
    int first_ = 0;
    int count_ = 0;
    bool ok_ = false;
    std::string error_;
};

// Runs f(L) (with ud as a light userdata argument at index 1) in protected mode, so that
// errors of metamethods it reaches stay inside Lua. Returns false (and the error text)
// when it failed; the stack is left as it was.
bool ProtectedRun(lua_State* L, lua_CFunction f, void* ud, std::string* error = nullptr);

// Calls the function below `nargs` arguments on top of L in protected mode with `handler`
// (a function, or nil/empty for none) as message handler.
CallResult PCall(lua_State* L, int nargs, const LuaRef& handler);
// The same call with its outcome written into `into` (its values of before dropped, as
// assigning PCall's record would), for a caller that keeps one record across calls.
// `roomMade`: the caller made room for two more values above the arguments, so the
// stack is not checked again.
void PCallInto(lua_State* L, int nargs, const LuaRef& handler, CallResult& into, bool roomMade = false);
// Loads `text` as a chunk named `chunkName` in text mode only (precompiled chunks are
// refused) and, on success, leaves the function on the stack. On failure returns false
// and leaves the error text in `error` with nothing pushed.
bool LoadText(lua_State* L, std::string_view text, const std::string& chunkName, std::string& error);

// The default message handler: the error text (or a fixed text for a non-string error)
// followed by the Lua traceback from level 1.
int DefaultMessageHandler(lua_State* L);
// The default handler of protected calls installed in the state's registry.
LuaRef DefaultHandler(lua_State* L);

// The text of the value at idx the way protected-call errors are reported: a string as is,
// anything else through luaL_tolstring inside a protected call; when that fails (a
// raising __tostring, one giving no string) "(error object is a <type> value)".
std::string ErrorValueText(lua_State* L, int idx);

class OwnedState {
public:
    explicit OwnedState(lua_CFunction panic = nullptr);
    OwnedState(const OwnedState&) = delete;
    OwnedState& operator=(const OwnedState&) = delete;
    ~OwnedState();
    lua_State* Get() const { return L_; }

private:
    lua_State* L_;
};

} // namespace yq::lua
