// The operations of the core types (construct, destroy, copy, binary form) and their
// registration. Families share one template each; the per-type binary layout comes
// from the value's memory image, with the Guid and boolean vectors as exceptions.

#include "Core/CoreTypes.h"

#include "Core/CommandLine.h"
#include "Core/CoreEnums.h"
#include "Core/Guid.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TMatrix3.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"
#include "Core/XFile.h"

#include <memory>
#include <type_traits>

namespace yq {

namespace {

// ---- binary forms --------------------------------------------------------------------

template <class T>
struct IsBoolVector : std::false_type {};
template <>
struct IsBoolVector<TVector2<bool>> : std::true_type {};
template <>
struct IsBoolVector<TVector3<bool>> : std::true_type {};
template <>
struct IsBoolVector<TVector4<bool>> : std::true_type {};

template <class T>
void WriteBinary(const T& v, XFile& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        out.SaveString(v);
    } else if constexpr (std::is_same_v<T, Guid>) {
        out.Save<uint64_t>(v.second);
        out.Save<uint64_t>(v.first);
    } else if constexpr (IsBoolVector<T>::value) {
        const bool* b = &v.x;
        for (size_t i = 0; i < sizeof(T); ++i) out.Save<bool>(b[i]);
    } else {
        static_assert(std::is_trivially_copyable_v<T>);
        out.SaveBytes(&v, sizeof(T));
    }
}

// Reads into `v`; throws the XFile read error when the data is short.
template <class T>
void ReadBinary(T& v, XFile& in) {
    if constexpr (std::is_same_v<T, std::string>) {
        in.LoadString(v);
    } else if constexpr (std::is_same_v<T, Guid>) {
        in.Load(v.second); // a short buffer keeps the second word and throws here
        in.Load(v.first);
    } else if constexpr (IsBoolVector<T>::value) {
        if (in.Remaining() < sizeof(T)) throw std::runtime_error("XFile: File data load failed.");
        bool* b = &v.x;
        for (size_t i = 0; i < sizeof(T); ++i) b[i] = in.Load<bool>();
    } else {
        T tmp;
        in.LoadBytes(&tmp, sizeof(T)); // checks the length before copying anything
        v = tmp;
    }
}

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
    YQTypeInfo& t = YQTypeRegType(id);
    YQTypeSetTagId(YQTypeTagOf<T>(), id);
    t.id = id;
    t.storage = YQTypeStorageValue;
    t.name = YQTypeGetName(id);
    t.construct = &ValueOps<T>::Construct;
    t.destroy = &ValueOps<T>::Destroy;
    t.copy = &ValueOps<T>::Copy;
    t.xfileWrite = &ValueOps<T>::XFileWriteOp;
    t.xfileRead = &ValueOps<T>::XFileReadOp;
    if constexpr (std::is_trivially_copyable_v<T> && sizeof(T) <= 8) {
        if (YQTypeIdIsInlineCandidate(id)) {
            t.inlineConstruct = &InlineOps<T>::InlineConstruct;
            t.inlineXFileRead = &InlineOps<T>::InlineXFileRead;
        }
    }
}

template <class T>
void RegisterValue() {
    RegisterValue<T>(YQNativeType<T>::id);
}

// ---- shared-reference family (storage kind 1) -----------------------------------------

using SharedHolder = std::shared_ptr<void>;

void SharedDestroy(void* p) { delete static_cast<SharedHolder*>(p); }
void SharedCopy(YQAny& target, const void* src) {
    target.SetHeapPtr(new SharedHolder(*static_cast<const SharedHolder*>(src)));
}
void WriteNothing(const void*, XFile&) {}

template <class T>
void SharedConstruct(YQAny& target, const YQTypeInfo&) {
    target.SetHeapPtr(new SharedHolder(std::make_shared<T>()));
}

// Objects without a binary form: reading builds a fresh default object and consumes
// nothing, writing leaves only the type id.
template <class T>
void SharedReadDefault(YQAny& target, XFile&) {
    target.SetHeapPtr(new SharedHolder(std::make_shared<T>()));
}

template <class T>
YQTypeInfo& RegisterShared() {
    const uint16_t id = YQNativeType<T>::id;
    YQTypeInfo& t = YQTypeRegType(id);
    YQTypeSetTagId(YQTypeTagOf<T>(), id);
    t.id = id;
    t.storage = YQTypeStorageShared;
    t.name = YQTypeGetName(id);
    t.construct = &SharedConstruct<T>;
    t.destroy = &SharedDestroy;
    t.copy = &SharedCopy;
    return t;
}

const ConfigMapBasic* MapAt(const void* loc) {
    return loc ? static_cast<const ConfigMapBasic*>(static_cast<const SharedHolder*>(loc)->get()) : nullptr;
}

void ConfigMapWrite(const void* loc, XFile& out) {
    if (const ConfigMapBasic* m = MapAt(loc)) m->XFileWrite(out);
}
void ConfigMapRead(YQAny& target, XFile& in) {
    auto map = std::make_shared<ConfigMapBasic>();
    map->XFileRead(in);
    target.SetHeapPtr(new SharedHolder(std::move(map)));
}
int64_t ConfigMapMemory(const void* loc) {
    const ConfigMapBasic* m = MapAt(loc);
    return m ? m->GetMemoryUsage() : 0;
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

    RegisterValue<Guid>();

    RegisterValue<TMatrix3<float>>();
    RegisterValue<TMatrix4<float>>();
    RegisterValue<TQuaternion<float>>();
    RegisterValue<TMatrix3x4<float>>();
    RegisterValue<TMatrix3<double>>();
    RegisterValue<TMatrix4<double>>();
    RegisterValue<TMatrix3x4<double>>();

    {
        YQTypeInfo& t = RegisterShared<CommandLine>();
        t.xfileWrite = &WriteNothing;
        t.xfileRead = &SharedReadDefault<CommandLine>;
    }
    {
        YQTypeInfo& t = RegisterShared<ConfigMapBasic>();
        t.xfileWrite = &ConfigMapWrite;
        t.xfileRead = &ConfigMapRead;
        t.getMemoryUsage = &ConfigMapMemory;
    }

    RegisterCoreEnums();
}

} // namespace yq
