// The operations of the core types (construct, destroy, copy, binary and XNode forms)
// and their registration. Families share one template each; the per-type forms come
// from the value types' own serialisers (Core/Script/Math/MathSerialize.h, Core/Guid.h),
// so a value is written the same way inside a YQAny as anywhere else.

#include "Core/CoreTypes.h"
#include "Core/ServerRefs.h"
#include "Core/Asset/AssetLink.h"
#include "Core/CoreTypeOps.h"

#include "Core/CoreEnums.h"
#include "Core/Guid.h"
#include "Core/Script/CoreTypesLua.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/Math/MathSerialize.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/Script/LuaRef.h"

#include <lua.hpp>

#include <memory>
#include <type_traits>

namespace yq {

using coretypes::Claim;
using coretypes::RegisterCoreSharedTypes;

namespace {

template <class T>
constexpr bool kIsScalar = std::is_arithmetic_v<T>;

// ---- binary forms --------------------------------------------------------------------

template <class T>
void WriteBinary(const T& v, XFile& out) {
    if constexpr (kIsScalar<T>) {
        out.Save<T>(v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        out.SaveString(v);
    } else {
        XFileWrite(out, v);
    }
}

// Reads into `v`; throws the XFile read error when the data is short.
template <class T>
void ReadBinary(T& v, XFile& in) {
    if constexpr (kIsScalar<T>) {
        in.Load(v); // checks the length before copying anything
    } else if constexpr (std::is_same_v<T, std::string>) {
        in.LoadString(v);
    } else {
        XFileRead(in, v);
    }
}

// ---- XNode forms ---------------------------------------------------------------------

// Scalars and text use the node's own value: floats as doubles, integers as 64-bit
// (signed widths sign-extended, unsigned ones zero-extended; reading keeps the low
// bits of the type's width).
template <class T>
void SerNode(XNode& node, T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        if (node.readMode) v = node.AsBool();
        else node.SetBool(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (node.readMode) v = static_cast<T>(node.AsDouble());
        else node.SetDouble(static_cast<double>(v));
    } else if constexpr (std::is_integral_v<T>) {
        if (node.readMode) {
            v = static_cast<T>(static_cast<uint64_t>(node.AsInt()));
        } else if constexpr (std::is_signed_v<T>) {
            node.SetInt(static_cast<int64_t>(v));
        } else {
            node.SetInt(static_cast<int64_t>(static_cast<uint64_t>(v)));
        }
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (node.readMode) v = node.AsString();
        else node.SetString(v);
    } else {
        XSer(node, v);
    }
}

// Sequences: one child "v" per element on writing; on reading the array is emptied and
// one default element is read from every child, whatever its name, in child order -
// except a child "type": a tree read from JSON holds the value's type attribute as a
// member of that name, which is no element.
template <class E>
void SerVector(XNode& node, std::vector<E>& v) {
    if (node.readMode) {
        v.clear();
        v.reserve(node.ChildCount());
        for (size_t i = 0; i < node.ChildCount(); ++i) {
            XNode* c = node.Child(i);
            if (c->name == "type") continue;
            c->readMode = 1; // a tree built in memory and read back has write-mode children
            SerNode(*c, v.emplace_back());
        }
    } else {
        for (auto& e : v) {
            XNode* c = node.AddValueChild();
            c->readMode = 0;
            SerNode(*c, e);
        }
    }
}

template <class T>
struct IsVector : std::false_type {};
template <class E>
struct IsVector<std::vector<E>> : std::true_type {};

// ---- conversions from Lua --------------------------------------------------------------

// Reads a scalar or text from a referenced Lua value when it passes the type's rule:
// integers only from Lua's integer subtype (2.0 is refused), cut to the type's width;
// floating point from any Lua number; bool only from a boolean; text only from a
// string (numbers are not converted). Nil and empty references are refused.
template <class T>
bool ReadLua(const lua::LuaRef& object, T& out) {
    lua_State* L = object.State();
    if (!L || !lua_checkstack(L, 1)) return false;
    object.Push(L);
    bool ok = false;
    if constexpr (std::is_same_v<T, bool>) {
        ok = lua_type(L, -1) == LUA_TBOOLEAN;
        if (ok) out = lua_toboolean(L, -1) != 0;
    } else if constexpr (std::is_floating_point_v<T>) {
        ok = lua_type(L, -1) == LUA_TNUMBER;
        if (ok) out = static_cast<T>(lua_tonumber(L, -1));
    } else if constexpr (std::is_integral_v<T>) {
        ok = lua_isinteger(L, -1) != 0;
        if (ok) out = static_cast<T>(static_cast<uint64_t>(lua_tointeger(L, -1)));
    } else if constexpr (std::is_same_v<T, std::string>) {
        ok = lua_type(L, -1) == LUA_TSTRING;
        if (ok) {
            size_t n = 0;
            const char* p = lua_tolstring(L, -1, &n);
            out.assign(p, n);
        }
    }
    lua_pop(L, 1);
    return ok;
}

template <class T>
struct LuaOps {
    // Stores into the value word when the target's type is inline, else into a new
    // heap value, so a direct call never leaves a heap address in an inline value.
    static bool FromLua(YQAny& target, lua::LuaRef object) {
        T v{};
        const bool ok = ReadLua(object, v);
        object.Reset();
        if (!ok) return yqlogerr("Type Mismatch - YQTypeFromLuaObjImpl");
        if constexpr (std::is_trivially_copyable_v<T> && sizeof(T) <= 8) {
            if (target.IsInline()) {
                std::memset(target.InlineBytes(), 0, 8);
                std::memcpy(target.InlineBytes(), &v, sizeof(T));
                return true;
            }
        }
        // A target that already holds its heap value takes the new one in place:
        // replacing the pointer would lose the old value.
        if (void* held = target.GetHeapPtr()) {
            *static_cast<T*>(held) = std::move(v);
            return true;
        }
        target.SetHeapPtr(new T(std::move(v)));
        return true;
    }
    static bool InlineFromLua(YQAny& target, lua::LuaRef object) {
        static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8);
        T v{};
        const bool ok = ReadLua(object, v);
        object.Reset();
        if (!ok) return false;
        std::memset(target.InlineBytes(), 0, 8);
        std::memcpy(target.InlineBytes(), &v, sizeof(T));
        return true;
    }
};

// ---- value families (storage kind 0) ---------------------------------------------------

template <class T>
struct ValueOps {
    static void Construct(YQAny& target, const YQTypeInfo&) { target.SetHeapPtr(new T()); }
    static void Destroy(void* p) { delete static_cast<T*>(p); }
    static void Copy(YQAny& target, const void* src) { target.SetHeapPtr(new T(*static_cast<const T*>(src))); }
    static void XFileWriteOp(const void* loc, XFile& out) { WriteBinary(*static_cast<const T*>(loc), out); }
    static void XFileReadOp(YQAny& target, XFile& in) {
        auto v = std::make_unique<T>();
        ReadBinary(*v, in); // on a throw the value is dropped; the target keeps none
        target.SetHeapPtr(v.release());
    }
    static void XNodeSerOp(XNode& node, void* loc) {
        if constexpr (IsVector<T>::value) SerVector(node, *static_cast<T*>(loc));
        else SerNode(node, *static_cast<T*>(loc));
    }
};

template <class T>
struct InlineOps {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8);
    static void InlineConstruct(YQAny& target, const YQTypeInfo&) {
        std::memset(target.InlineBytes(), 0, 8);
        const T def{};
        std::memcpy(target.InlineBytes(), &def, sizeof(T));
    }
    static void InlineXFileRead(YQAny& target, XFile& in) {
        std::memset(target.InlineBytes(), 0, 8);
        T v{};
        ReadBinary(v, in);
        std::memcpy(target.InlineBytes(), &v, sizeof(T));
    }
};

template <class T>
void RegisterValue(uint16_t id) {
    YQTypeInfo& t = Claim(id, YQTypeTagOf<T>(), YQTypeStorageValue);
    t.construct = &ValueOps<T>::Construct;
    t.destroy = &ValueOps<T>::Destroy;
    t.copy = &ValueOps<T>::Copy;
    t.xfileWrite = &ValueOps<T>::XFileWriteOp;
    t.xfileRead = &ValueOps<T>::XFileReadOp;
    t.xnodeSer = &ValueOps<T>::XNodeSerOp;
    if constexpr (std::is_trivially_copyable_v<T> && sizeof(T) <= 8) {
        if (YQTypeIdIsInlineCandidate(id)) {
            t.inlineConstruct = &InlineOps<T>::InlineConstruct;
            t.inlineXFileRead = &InlineOps<T>::InlineXFileRead;
        }
    }
    // Scalars and text read from Lua here; value classes read through their Lua usertypes.
    if constexpr (kIsScalar<T> || std::is_same_v<T, std::string>) {
        t.fromLua = &LuaOps<T>::FromLua;
        if constexpr (kIsScalar<T>) t.inlineFromLua = &LuaOps<T>::InlineFromLua;
    }
}

template <class T>
void RegisterValue() {
    RegisterValue<T>(YQNativeType<T>::id);
}

// Containers: construct, destroy, copy and the XNode form; no binary form.
template <class T>
void RegisterContainer() {
    const uint16_t id = YQNativeType<T>::id;
    YQTypeInfo& t = Claim(id, YQTypeTagOf<T>(), YQTypeStorageValue);
    t.construct = &ValueOps<T>::Construct;
    t.destroy = &ValueOps<T>::Destroy;
    t.copy = &ValueOps<T>::Copy;
    t.xnodeSer = &ValueOps<T>::XNodeSerOp;
}

} // namespace

void RegisterCoreTypes() {
    RegisterValue<float>();
    RegisterValue<double>();
    RegisterValue<int8_t>();
    RegisterValue<int16_t>();
    RegisterValue<int32_t>();
    RegisterValue<int64_t>();
    RegisterValue<uint8_t>();
    RegisterValue<uint16_t>();
    RegisterValue<uint32_t>();
    RegisterValue<uint64_t>();
    RegisterValue<std::string>();
    RegisterValue<bool>();

    RegisterValue<TVector2<int32_t>>();
    RegisterValue<TVector2<uint32_t>>();
    RegisterValue<TVector2<float>>();
    RegisterValue<TVector2<double>>();
    RegisterValue<TVector2<bool>>();
    RegisterValue<TVector3<int32_t>>();
    RegisterValue<TVector3<uint32_t>>();
    RegisterValue<TVector3<float>>();
    RegisterValue<TVector3<double>>();
    RegisterValue<TVector3<bool>>();
    RegisterValue<TVector4<int32_t>>();
    RegisterValue<TVector4<uint32_t>>();
    RegisterValue<TVector4<float>>();
    RegisterValue<TVector4<double>>();
    RegisterValue<TVector4<bool>>();

    RegisterValue<Colori>();
    RegisterValue<Colorf>();
    RegisterValue<ColorHSL>();

    RegisterValue<TRect<int32_t>>();
    RegisterValue<TRect<float>>();
    RegisterValue<TRange<int64_t>>();
    RegisterValue<TRange<float>>(); // 8 bytes: held in the value word

    RegisterValue<Guid>();

    RegisterValue<TMatrix3<float>>();
    RegisterValue<TMatrix4<float>>();
    RegisterValue<TQuaternion<float>>();
    RegisterValue<TMatrix3x4<float>>();
    RegisterValue<TMatrix3<double>>();
    RegisterValue<TMatrix4<double>>();
    RegisterValue<TMatrix3x4<double>>();

    // AssetLink and BufAssetLink (136, 137) have their place here, before the
    // containers; nothing between them is registered yet.
    RegisterAssetLinkType();

    RegisterContainer<std::vector<TVector4<float>>>();
    RegisterContainer<std::vector<TVector4<int32_t>>>();
    RegisterContainer<std::vector<uint32_t>>();

    RegisterServerRefTypes(); // 154, 155

    RegisterCoreSharedTypes();

    RegisterCoreTypesLua();
    RegisterAssetLinkLua();

    RegisterCoreEnums();
}

} // namespace yq
