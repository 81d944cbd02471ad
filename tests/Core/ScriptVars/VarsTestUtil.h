/*
 * Builds script values and containers in single expressions, so that a test can state a whole
 * nested table inline. The scalar builders return a fresh shared value, and the container builders
 * return shared objects that have to be wrapped as values before they can be nested in another
 * container. Tests call EnsureTypes before building anything, because the value types must be
 * registered first.
 */
#pragma once
// Shared set-up of the script variable tests: type registration once per process and
// small builders of engine values.

#include "Core/Asset/AssetLink.h"
#include "Core/CoreTypes.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/ScriptVars.h"
#include "Core/XFile.h"
#include "Core/YQType.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varstest {

using namespace yq;
using namespace yq::scene;

inline void EnsureTypes() {
    // A static in an inline function is one object for the whole program, so the test sources
    // share this flag.
    static std::once_flag once;
    std::call_once(once, [] {
        YQTypeBuildNameMaps();
        RegisterCoreTypes();
        RegisterAssetLinkType();
        RegisterAssetLinkLua();
        RegisterScriptVarTypes();
    });
}

// Int and Int32 make different value types, and reconciliation compares types, so the two are not
// interchangeable in a test.
inline SharedValue Int(int64_t v) {
    auto p = std::make_shared<YQAny>();
    p->SetInt64(v);
    return p;
}
inline SharedValue Int32(int32_t v) {
    auto p = std::make_shared<YQAny>();
    p->SetInt32(v);
    return p;
}
inline SharedValue Float(float v) {
    auto p = std::make_shared<YQAny>();
    p->Set<float>(v);
    return p;
}
inline SharedValue Double(double v) {
    auto p = std::make_shared<YQAny>();
    p->Set<double>(v);
    return p;
}
inline SharedValue Text(const std::string& v) {
    auto p = std::make_shared<YQAny>();
    p->Set<std::string>(v);
    return p;
}
// Holds a value object without a type, which is distinct from a null pointer in the map.
inline SharedValue Empty() { return std::make_shared<YQAny>(); }
// The wrapped value refers to the same table, so TableOf returns the pointer passed in here.
inline SharedValue Tab(std::shared_ptr<VarTable> t) { return std::make_shared<YQAny>(MakeTableValue(std::move(t))); }
inline SharedValue Lst(std::shared_ptr<VarList> l) { return std::make_shared<YQAny>(MakeListValue(std::move(l))); }
inline SharedValue Enm(std::shared_ptr<VarEnum> e) { return std::make_shared<YQAny>(MakeEnumValue(std::move(e))); }
inline SharedValue Link(uint16_t assetType, Guid id = {}) {
    auto p = std::make_shared<YQAny>();
    AssetLink l;
    l.id = id;
    l.assetType = assetType;
    p->Set<AssetLink>(l);
    return p;
}

// The selection is not checked against the options.
inline std::shared_ptr<VarEnum> MakeEnum(std::vector<std::string> options, std::string selected) {
    auto e = std::make_shared<VarEnum>();
    e->values = std::move(options);
    e->value = std::move(selected);
    return e;
}

// A table built through SetValue, so the edit order follows the call order.
inline std::shared_ptr<VarTable> MakeTable(std::vector<std::pair<std::string, SharedValue>> entries) {
    auto t = std::make_shared<VarTable>();
    for (auto& [k, v] : entries) t->SetValue(k, v);
    return t;
}

inline std::shared_ptr<VarList> MakeList(SharedValue templ, std::vector<SharedValue> elements = {}) {
    auto l = std::make_shared<VarList>();
    // The template is stored by value, so the pointer passed in must not be null.
    l->byVar = *templ;
    l->values = std::move(elements);
    return l;
}

inline int64_t IntOf(const YQAny& v) { return v.GetAsInt(); }

inline std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    // Appending one by one keeps zero bytes, which a C string would end at.
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

} // namespace varstest
