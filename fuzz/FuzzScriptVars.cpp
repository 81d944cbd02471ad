// Fuzz target: the binary readers of the script variable types (VarTable, VarList,
// VarEnum) given untrusted bytes either read a value or throw XFile's runtime error,
// and whatever they read writes and reads back to the same bytes.

#include "Core/Asset/AssetLink.h"
#include "Core/Script/ScriptVars.h"
#include "Core/XFile.h"
#include "Core/YQType.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace yq;
using namespace yq::scene;

// Records of the types an element may hold here: two scalars, a text, and the three
// containers (the program fills these in its type registration).
template <class T>
void RegisterScalar(uint16_t id) {
    YQTypeInfo& t = YQTypeRegType(id);
    t.id = id;
    t.name = YQTypeGetName(id);
    t.construct = [](YQAny& a, const YQTypeInfo&) { a.SetHeapPtr(new T()); };
    t.destroy = [](void* p) { delete static_cast<T*>(p); };
    t.copy = [](YQAny& a, const void* p) { a.SetHeapPtr(new T(*static_cast<const T*>(p))); };
    t.xfileWrite = [](const void* p, XFile& f) {
        if constexpr (std::is_same_v<T, std::string>) f.SaveString(*static_cast<const T*>(p));
        else f.Save<T>(*static_cast<const T*>(p));
    };
    t.xfileRead = [](YQAny& a, XFile& f) {
        auto v = std::make_unique<T>();
        if constexpr (std::is_same_v<T, std::string>) f.LoadString(*v);
        else f.Load(*v);
        a.SetHeapPtr(v.release());
    };
}

template <class T>
void RegisterContainer() {
    const uint16_t id = YQNativeType<T>::id;
    YQTypeInfo& t = YQTypeRegType(id);
    t.id = id;
    t.storage = YQTypeStorageShared;
    t.name = YQTypeGetName(id);
    using Holder = std::shared_ptr<void>;
    t.construct = [](YQAny& a, const YQTypeInfo&) { a.SetHeapPtr(new Holder(std::make_shared<T>())); };
    t.destroy = [](void* p) { delete static_cast<Holder*>(p); };
    t.copy = [](YQAny& a, const void* p) { a.SetHeapPtr(new Holder(*static_cast<const Holder*>(p))); };
    t.xfileWrite = [](const void* p, XFile& f) { static_cast<const T*>(static_cast<const Holder*>(p)->get())->XFileWrite(f); };
    t.xfileRead = [](YQAny& a, XFile& f) {
        auto o = std::make_shared<T>();
        o->XFileRead(f);
        a.SetHeapPtr(new Holder(std::move(o)));
    };
}

bool Setup() {
    YQTypeBuildNameMaps();
    RegisterScalar<int32_t>(5);
    RegisterScalar<int64_t>(6);
    RegisterScalar<std::string>(12);
    RegisterAssetLinkType();
    RegisterContainer<VarTable>();
    RegisterContainer<VarList>();
    RegisterContainer<VarEnum>();
    return true;
}

template <class T>
void Check(XFile& in) {
    T value;
    try {
        value.XFileRead(in);
    } catch (const std::runtime_error&) {
        return; // the expected outcome for damaged input
    }
    XFile once;
    value.XFileWrite(once);
    T again;
    again.XFileRead(once);
    XFile twice;
    again.XFileWrite(twice);
    if (once.Data() != twice.Data()) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    (void)ready;
    if (size == 0) return 0;
    XFile in(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0: Check<VarTable>(in); break;
    case 1: Check<VarList>(in); break;
    case 2: Check<VarEnum>(in); break;
    case 3: {
        YQAny v;
        try {
            v.XFileRead(in);
        } catch (const std::runtime_error&) {
        }
        break;
    }
    }
    return 0;
}
