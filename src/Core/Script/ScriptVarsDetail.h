#pragma once
// Internals shared by the script variable source files (ScriptVars*.cpp).

#include "Core/Script/ScriptVars.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yq {
class XFile;
class XNode;
namespace lua {
class LuaRef;
}
} // namespace yq

namespace yq::scene::detail {

// Deepest nesting of tables and lists that the walkers follow. Tables can hold
// themselves through shared references, and files and peers can describe any depth:
// readers refuse deeper data, writers and other walkers stop descending.
constexpr int kMaxVarNesting = 256;

class NestingGuard {
public:
    NestingGuard() { ++depth_; }
    ~NestingGuard() { --depth_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    // False when this level lies beyond the limit (readers refuse such a level).
    explicit operator bool() const { return depth_ <= kMaxVarNesting; }

private:
    static thread_local int depth_;
};

// Walks over structures that scripts make. Tables and lists hold their values through
// shared references, so a structure can hold itself (under one key or many) or share a
// part under several keys. Each kind of walk keeps its own state per thread, so a walk
// started inside another (a copy made during a reconciliation) is independent.
enum class Walk : std::uint8_t { Write, XSer, ToLua, FromLua, Memory, Assets, Update, Merge, Reach, Kinds };

// Containers one walk enters in all; beyond, further containers read as empty (and the
// cut is logged once), so shared parts cannot multiply the work without bound.
constexpr std::size_t kMaxVarVisits = std::size_t(1) << 16;

// The entry of one container (table, list) during a walk. It is not entered when it is
// already on the walk's current path (the structure holds itself: that place reads as
// empty, whichever and however many keys lead back), when the walk is as deep as
// readers accept, when the walk used up its visits, or, with `once`, when the walk met
// the container before (walks whose result does not depend on the path: sizes, asset
// references).
class VisitGuard {
public:
    VisitGuard(Walk kind, const void* object, bool once = false);
    ~VisitGuard();
    VisitGuard(const VisitGuard&) = delete;
    VisitGuard& operator=(const VisitGuard&) = delete;
    explicit operator bool() const { return entered_; }
    // Not entered because the walk used up its visits (not because of a repeat).
    bool Exhausted() const { return exhausted_; }

private:
    Walk kind_;
    bool entered_ = false;
    bool exhausted_ = false;
};

// Whether `value` holds the table, list, box or element `target` anywhere inside it
// (through tables, lists and AnyVar boxes), itself included. Storing such a value into `target` would make shared references
// that are never freed; when the walk is cut the answer is yes (refuse rather than leak).
bool Holds(const YQAny& value, const void* target);

// Releases the elements of containers being destroyed one at a time instead of by
// recursion (chains of shared tables and lists can be any length). The first instance
// alive on a thread drains, at its end, what it and the instances made meanwhile were
// given; the others only add.
class ReleaseLater {
public:
    ReleaseLater() noexcept;
    ~ReleaseLater();
    ReleaseLater(const ReleaseLater&) = delete;
    ReleaseLater& operator=(const ReleaseLater&) = delete;
    // Takes the reference (a last one is released later, others at once).
    void Add(std::shared_ptr<void> p) noexcept;
    // Empties a value that holds a table or list (also inside an AnyVar box).
    void Add(YQAny& v) noexcept;

private:
    std::vector<std::shared_ptr<void>> list_;
    bool owner_ = false;
};

// The identity of a Lua table or userdata for VisitGuard (null for other values).
const void* LuaIdentity(const lua::LuaRef& value);

[[noreturn]] void ThrowLoadFailed();
void ReadHeader(XFile& in, uint16_t tag);
void WriteTextList(XFile& out, const std::vector<std::string>& list);
void ReadTextList(XFile& in, std::vector<std::string>& list);
bool IsTyped(const SharedValue& v);
// Sets the pushToLua and fromLua slots of a script variable type's record.
void InstallLuaSlots(YQTypeInfo& t);
// The element form of one value inside the XNode forms (that of an AnyVar).
void ElementXSer(YQAny& value, XNode& node);

} // namespace yq::scene::detail
