#pragma once
// Internals shared by the script variable source files (ScriptVars*.cpp).

#include "Core/Script/ScriptVars.h"

#include <string>
#include <vector>

namespace yq {
class XFile;
class XNode;
}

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
    // True at the deepest level a writer fills: what it writes there holds nothing
    // deeper, so whatever a writer produces a reader accepts.
    bool AtLimit() const { return depth_ >= kMaxVarNesting; }

private:
    static thread_local int depth_;
};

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
