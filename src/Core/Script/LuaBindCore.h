#pragma once
// The non-template core of the Lua binding layer.
//
// Index:
//   TypeDesc / UdHeader / Storage   identity of a native class and the userdata layout
//   ToObject / ToHeader             type-checked access to userdata made by the layer
//   NewUserdata                     userdata with the class's metatable (made on first use)
//   PushTypePanic / ArgError        the fixed texts of argument errors
//   ClassCore                       the tables behind one usertype in one Lua state
//   PropEntry                       a property (getter/setter) kept in a class's props table
//
// Every userdata made by the layer starts with a UdHeader. It counts as ours only when
// its metatable is the one the registry holds for the header's TypeDesc, so a userdata of
// foreign origin is never mistaken for one of ours. Metatables are protected
// ("__metatable"): scripts see only the public marks, never the layer's workings.
// Templates on top (LuaBind.h) stay thin: they only adapt native signatures to these calls.

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace yq::lua {

// Fixed texts that scripts see (kept byte for byte, misspellings included).
inline constexpr const char* kErrNoMatch =
    "sol: no matching function call takes this number of arguments and the specified types";
inline constexpr const char* kErrNonConstructible =
    "sol: cannot call this constructor (tagged as non-constructible)";
inline constexpr const char* kErrReadonly = "sol: cannot write to a readonly property";
inline constexpr const char* kErrWriteonly = "sol: cannot read from a writeonly property";
inline constexpr const char* kErrSelfMethod =
    "sol: received nil for 'self' argument (use ':' for accessing member functions, make sure "
    "member variables are preceeded by the actual object with '.' syntax)";
inline constexpr const char* kErrSelfRead = "sol: 'self' argument is lua_nil (bad '.' access?)";
inline constexpr const char* kErrSelfWrite = "sol: received nil for 'self' argument (bad '.' access?)";
inline constexpr const char* kErrNoNewIndex =
    "sol: cannot set (new_index) into this object: no defined new_index operation on usertype";
inline constexpr const char* kErrUnknownException = "caught (...) exception";
inline constexpr const char* kMsgNotNumber = "not a numeric type";
inline constexpr const char* kMsgNotInteger =
    "not a numeric type that fits exactly an integer (number maybe has significant decimals)";
inline constexpr const char* kMsgNotUserdata = "value is not a valid userdata";
inline constexpr const char* kMsgWrongUserdata =
    "value at this index does not properly reflect the desired type";
inline constexpr const char* kMsgNotTable = "value is not a table or a userdata that can behave like one";

struct TypeDesc;
using CastFn = void* (*)(void*);

struct BaseLink {
    const TypeDesc* base;
    CastFn cast; // derived object pointer -> base object pointer
};

// Process-wide identity of one native class. Created once per C++ type by TypeOf<T>().
struct TypeDesc {
    std::string cppName;           // demangled C++ name: signatures, unregistered classes
    std::string luaName;           // the usertype's Lua name once one was created
    std::vector<BaseLink> bases;   // direct bases known to the layer
    void (*destroy)(void*) = nullptr;
    std::size_t valueOffset = 0;   // where a held value starts inside the userdata

    const std::string& Name() const { return luaName.empty() ? cppName : luaName; }
};

enum class Storage : std::uint8_t {
    Pointer, // the userdata refers to an object owned elsewhere
    Value,   // the userdata holds its own copy (destroyed by __gc)
    Shared,  // the userdata holds a std::shared_ptr<void> sharing the object
};

struct UdHeader {
    void* obj;
    const TypeDesc* type;
    Storage storage;
};

inline constexpr std::size_t kSharedOffset =
    (sizeof(UdHeader) + alignof(std::shared_ptr<void>) - 1) / alignof(std::shared_ptr<void>) *
    alignof(std::shared_ptr<void>);

std::string Demangle(const std::type_info& ti);

// The header of a userdata made by this layer at idx, or null for anything else.
UdHeader* ToHeader(lua_State* L, int idx) noexcept;
// Pointer to `want` (exact class or a registered base of the held class), or null.
void* ToObject(lua_State* L, int idx, const TypeDesc* want) noexcept;
// Cast an object of class `from` to `want` through the registered bases; null when unrelated.
void* CastTo(void* obj, const TypeDesc* from, const TypeDesc* want) noexcept;
inline void* HeaderObject(UdHeader* h, const TypeDesc* want) noexcept {
    return h->type == want ? h->obj : CastTo(h->obj, h->type, want);
}
// The shared owner held by a Shared userdata (null otherwise).
std::shared_ptr<void>* SharedSlot(UdHeader* h) noexcept;

// Names a class that has no usertype (its values still reach scripts, opaque): the name
// its metatable's "__name" and type errors show. Call before any state pushes the class.
void SetClassName(const TypeDesc* d, std::string name);
// Pushes the class's instance metatable, creating a default one on first use.
void PushMetatable(lua_State* L, const TypeDesc* d);
// Pushes a new userdata of class d with its metatable; its header's obj is null. For
// Value storage the caller constructs the value at ValueSlot and then sets obj and
// storage; until then the userdata owns nothing, so a throwing constructor leaks nothing.
UdHeader* NewUserdata(lua_State* L, const TypeDesc* d, std::size_t valueSize, Storage storage,
                      int userValues = 0);
inline void* ValueSlot(UdHeader* h) { return reinterpret_cast<unsigned char*>(h) + h->type->valueOffset; }
// A userdata referring to obj (nil for null); with ownerIdx != 0 it keeps that value alive.
void PushPointer(lua_State* L, const TypeDesc* d, void* obj, int ownerIdx = 0);
void PushShared(lua_State* L, const TypeDesc* d, void* obj, std::shared_ptr<void> owner);
// PushShared once the caller has made room for six more values.
void PushSharedInRoom(lua_State* L, const TypeDesc* d, void* obj, std::shared_ptr<void> owner);

// Name of the value at idx as error texts show it: "__name" of a userdata's metatable,
// else the Lua type name ("no value" for none).
std::string TypeNameAt(lua_State* L, int idx);

// Argument check outcome: which stack index, which Lua type was expected, why.
struct ArgError {
    int index = 0;
    int expected = LUA_TNONE;
    const char* message = "";
};

// "stack index %d, expected %s, received %s[: %s[ %s]]" as the binding layer words it.
std::string TypePanicText(lua_State* L, int index, int expected, const std::string& message,
                          const std::string& aux);
// The text of a failed argument of a bound call: the reason followed by the signature addendum.
std::string ArgErrorText(lua_State* L, const ArgError& e, const char* signature);

// Thrown inside bound C++ code to raise a Lua error with exactly this text.
// With `where` set the text gets the calling Lua code's position first (as luaL_error).
struct LuaErrorText {
    std::string text;
    bool where = false;
};

// A property as stored in a class's props table (inside a box userdata of its own).
struct PropEntry {
    // Each returns the number of results, or -1 with the error message on the stack.
    int (*get)(lua_State*, PropEntry*) = nullptr; // null: write-only
    int (*set)(lua_State*, PropEntry*) = nullptr; // null: read-only
    // The getter on an object already known to be of the class (the instance lookup has
    // checked the metatable); null when the getter takes no object.
    int (*getOn)(lua_State*, PropEntry*, void* obj) = nullptr;
    bool isStatic = false;
};

inline constexpr std::size_t kBoxHeaderSize = alignof(std::max_align_t);
// The object inside a box userdata at idx (e.g. a C function's upvalue).
inline void* BoxObject(lua_State* L, int idx) {
    return static_cast<unsigned char*>(lua_touserdata(L, idx)) + kBoxHeaderSize;
}

// Pushes a new userdata with room for an object of `size` bytes and returns that room.
// Once the caller has constructed the object there, ArmBox makes __gc run `destroy` on it
// (arming afterwards keeps a throwing constructor from destroying raw memory).
void* NewBox(lua_State* L, std::size_t size);
void ArmBox(void* obj, void (*destroy)(void*));

// The tables of one usertype in one Lua state. All but the class table and the public
// marks are private: held by the registry and by the upvalues of the class's closures.
//   members : name -> function or value (scripts may add members through the class)
//   props   : name -> property box (only the layer writes here)
//   meta    : the instance metatable (metamethods, finalizer, marks read by the engine);
//             getmetatable answers its "__metatable", the public marks table
//   marks   : "__name", "yqtype", "yqtypestr" as scripts see them
//   cls     : the global class table; its own metatable answers __call/__index/__newindex
// Lookups go: properties, members, then the bases in link order (resolved at each lookup,
// so members a base gets later are found and the binding order does not matter), then
// the marks, then the index fallback. Metamethods of a base are copied to derived classes
// that do not set their own, also when the base sets them later.
class ClassCore {
public:
    // Creates the tables for class d under the global `name` and makes them the class's
    // metatable in this state. Does not check whether the name is taken.
    ClassCore(lua_State* L, const TypeDesc* d, const std::string& name);
    ClassCore(const ClassCore&) = delete;
    ClassCore& operator=(const ClassCore&) = delete;
    ClassCore(ClassCore&& o) noexcept;
    ClassCore& operator=(ClassCore&&) = delete;
    ~ClassCore();

    lua_State* State() const { return L_; }

    void PushMembers() const;
    void PushMeta() const;
    void PushClass() const;

    // Pops a function (or any value) and stores it as member `name`.
    void SetMemberFromTop(const char* name);
    // Pops a value and stores it as metamethod `name` (also for derived classes without one).
    void SetMetaFromTop(const char* name);
    // Pops a C function/closure and makes it the class table's __call (constructor).
    void SetCallFromTop();
    // Pops a function used when a key is not a member (reads) / not a property (writes).
    void SetIndexFallbackFromTop();
    void SetNewIndexFallbackFromTop();
    // Stores property `p`, which must be the object of the box userdata on top (popped;
    // kept alive by the class).
    void SetPropertyFromTop(const char* name, PropEntry* p);
    // Engine-side assignment: identity marks ("__name", "yqtype", "yqtypestr") go to the
    // metatable and the public marks; other keys as a script's assignment to the class.
    void AssignThroughClass(const char* name, int valueIdx);
    // Names b as a base: its members, properties and metamethods serve this class.
    void LinkBase(const TypeDesc* b);

private:
    void PushInfoTable() const;

    lua_State* L_;
    const TypeDesc* desc_;
    int infoRef_ = LUA_NOREF;
    int metaRef_ = LUA_NOREF;
    int classRef_ = LUA_NOREF;
};

// Writes "[sol2] An exception occurred: <text>" to standard error (never throws).
void ReportException(const char* text) noexcept;
// Inside a catch handler: whether the exception in flight is Lua's own error unwinding
// (Lua is built as C++). Such an exception must be rethrown, never swallowed: Lua's
// protected call that raised it restores the state's stack when it catches it.
bool IsLuaUnwind() noexcept;
// The names a class table at classIdx, or the class of an instance there, binds itself
// (bases not included): functions and values (`members`) and properties (`properties`),
// each sorted. False when the value is no class table or instance of this layer. `fallback` tells whether instances answer further keys
// through an index fallback. For checks that documentation and bindings agree.
bool ClassMemberNames(lua_State* L, int classIdx, std::vector<std::string>& members,
                      std::vector<std::string>& properties, bool* fallback = nullptr);
// One class this layer bound in a state, as the state holds it now: its own functions
// (with whether each is static), its other member values, its properties, the names of
// its bases in link order, and whether instances answer further keys through an index
// fallback. For the checks and files that must agree with the bindings.
struct BoundClass {
    std::string name;
    std::vector<std::pair<std::string, bool>> functions; // (name, static), sorted
    std::vector<std::string> values;                     // sorted
    std::vector<std::string> properties;                 // sorted
    std::vector<std::string> bases;
    bool fallback = false;
};
// Every class bound in the state, by name (also classes whose global is an object, as
// YQ's, or was never set). Reads the layer's own tables raw: no script code runs.
std::vector<BoundClass> BoundClasses(lua_State* L);
// Whether the function at idx is a static function of this layer (bound to be called with
// '.', or ':' on its class table); false for member functions and other values.
bool IsStaticFunction(lua_State* L, int idx);
// Makes room for n more values, or throws LuaErrorText "stack overflow".
void EnsureStack(lua_State* L, int n);
// Pushes mark `key` of the value at idx as scripts see it (from the public marks table of
// its metatable); false, nothing pushed, when it has none.
bool PushMark(lua_State* L, int idx, const char* key);

// Raises the Lua error with the message on top of the stack. Call only from a C function
// frame where no C++ object with a destructor is alive.
[[noreturn]] void RaiseTop(lua_State* L);
// The same, prefixed with the calling Lua code's "chunk:line:" when the caller is Lua code.
[[noreturn]] void RaiseWithPosition(lua_State* L);

} // namespace yq::lua
