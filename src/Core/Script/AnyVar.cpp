// AnyVar: the value box, its Lua usertype and doc record, its type record and the
// external-file values of hovering drags.

#include "Core/Script/AnyVar.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/CoreTypeOps.h"
#include "Core/CoreTypes.h"
#include "Core/Script/CoreTypesLua.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/Script.h"
#include "Core/Script/ScriptVarsDetail.h"
#include "Core/XFile.h"

#include <cstring>
#include <optional>
#include <stdexcept>

namespace yq {

namespace {

// The literal is split because 'e' is a hex digit and would otherwise be read as part of the \x01
// escape. The length 14 is the control byte plus the 13 characters of "externalfile:".
constexpr std::string_view kExternalMarker{"\x01" "externalfile:", 14};
// The text is laid out as marker (0 to 13), one flag character (14), then the MIME type from 15
// on. Both positions depend on the marker's length and must move with it.
constexpr std::size_t kFlagPos = 14;
constexpr std::size_t kMimePos = 15;

constexpr uint16_t kAsset = 119;
constexpr uint16_t kAssetLink = 136;
constexpr uint16_t kServerObject = 154;
constexpr uint16_t kServerComponent = 155;
constexpr uint16_t kObject = 600;

// The storage kind is compared as well as the id, because callers go on to read the value in the
// way that kind implies. An empty value has no type or no content and gives false.
bool Holds(const YQAny& v, uint16_t id, uint16_t storage) {
    const YQTypeInfo* t = v.GetType();
    return t != nullptr && t->id == id && t->storage == storage && v.HasValue();
}

// The text of an external-file value (marker included), or null.
const std::string* ExternalText(const YQAny& v) {
    // The type check must come first: the cast below is valid only for a string held by value. The
    // returned pointer refers into `v` and lasts only as long as that value stays unchanged.
    if (!Holds(v, YQNativeType<std::string>::id, YQTypeStorageValue))
        return nullptr;
    const auto* s = static_cast<const std::string*>(v.ValueLocation());
    // substr stops at the end of the text, so a string shorter than the marker simply compares
    // unequal.
    return std::string_view(*s).substr(0, kExternalMarker.size()) == kExternalMarker ? s : nullptr;
}

// ---- type record 318 ------------------------------------------------------------------------

AnyVar& Box(void* loc) { return *static_cast<AnyVar*>(loc); }
const AnyVar& Box(const void* loc) { return *static_cast<const AnyVar*>(loc); }

void Construct(YQAny& target, const YQTypeInfo&) { target.SetHeapPtr(new AnyVar()); }
// The matching delete for the boxes that Construct, Copy and ReadBinary create with new; the
// allocation in all of them has to stay of the same kind.
void Destroy(void* p) { delete static_cast<AnyVar*>(p); }
void Copy(YQAny& target, const void* src) { target.SetHeapPtr(new AnyVar(Box(src))); }
// The box adds nothing of its own to the stream. Only the held value's record is written, and
// ReadBinary expects exactly that.
void WriteBinary(const void* loc, XFile& out) { Box(loc).value.XFileWrite(out); }
void ReadBinary(YQAny& target, XFile& in) {
    auto box = std::make_unique<AnyVar>();
    box->value.XFileRead(in); // a throw drops the box; the target keeps no value
    target.SetHeapPtr(box.release());
}
void SerNode(XNode& node, void* loc) { AnyVar::XSer(Box(loc).value, node); }
// The box's own 16-byte holder plus what the held value owns.
int64_t MemoryUsage(const void* loc) {
    if (!loc)
        return 0;
    const int64_t held = Box(loc).value.GetMemoryUsage();
    // A negative count from the held value adds nothing: 40 held bytes give 56, while -1 gives 16.
    return 16 + (held > 0 ? held : 0);
}

// ---- Lua members ------------------------------------------------------------------------------

bool IsKey(const lua::LuaRef& key, const char* name) {
    lua_State* L = key.State();
    // The type is tested before the push because lua_tostring would also accept a number and
    // convert it. A reference without a state cannot be pushed at all.
    if (L == nullptr || key.Type() != LUA_TSTRING)
        return false;
    key.Push(L);
    // Compared before the pop, since the character pointer is only guaranteed while the string is
    // on the stack.
    const bool same = std::strcmp(lua_tostring(L, -1), name) == 0;
    lua_pop(L, 1);
    return same;
}

// `value` reads and writes through the fallbacks, which get the calling state: the push
// and the conversion need it. Other keys give nil here, so instances answer them from
// their public marks ("yqtype", "yqtypestr") as they would without a fallback.
lua::LuaRef ReadMember(lua_State* L, AnyVar& self, const lua::LuaRef& key) {
    if (IsKey(key, "value"))
        return self.value.PushToLua(L);
    return {};
}

void WriteMember(lua_State*, AnyVar& self, const lua::LuaRef& key, const lua::LuaRef& value) {
    // "value" is the only name that can be assigned through this fallback; any other key raises an
    // error instead of creating a field.
    if (!IsKey(key, "value"))
        throw lua::LuaErrorText{lua::kErrNoNewIndex};
    // A value that does not convert leaves the box as it was; the conversion logs why.
    YQAny converted;
    if (!YQAny::FromLuaObj(converted, value))
        return;
    // A box that is an element of a table or list (a shared view) may not take a value
    // holding that element: shared references that are never freed.
    if (scene::detail::Holds(converted, &self) || scene::detail::Holds(converted, &self.value))
        throw lua::LuaErrorText{"AnyVar: the value holds this AnyVar"};
    // Reached only after the conversion and the cycle check have passed, so either failure leaves
    // the old value in place.
    self.value = std::move(converted);
}

} // namespace

// ---- tests ------------------------------------------------------------------------------------

std::string AnyVar::ValueType() const { return YQAny::TypeName(value); }

bool AnyVar::IsType(std::string_view type) const { return value.IsTypeName(type); }

// Assets are held by shared reference and asset links by value, so the two tests differ in storage
// kind as well as in id.
bool AnyVar::IsAsset() const { return Holds(value, kAsset, YQTypeStorageShared); }

bool AnyVar::IsAsset(std::string_view assetType) const {
    if (!IsAsset())
        return false;
    const auto asset = value.AsRef<Asset>();
    // The reference may still be null, in which case no type name matches, not even an empty one.
    return asset && YQTypeGetName(asset->type) == assetType;
}

bool AnyVar::IsAssetLink() const { return Holds(value, kAssetLink, YQTypeStorageValue); }

bool AnyVar::IsAssetLink(std::string_view assetType) const {
    if (!IsAssetLink())
        return false;
    // The cast relies on the IsAssetLink test above. The type comes from the link's own field, so
    // the asset it points to is not touched.
    return YQTypeGetName(static_cast<const AssetLink*>(value.ValueLocation())->assetType) == assetType;
}

bool AnyVar::IsExternalFile() const { return ExternalText(value) != nullptr; }

bool AnyVar::IsExternalFile(std::string_view mimePrefix) const {
    std::string mime;
    // An empty prefix accepts every external file, even one without a MIME type. A non-empty
    // prefix never matches an empty MIME type.
    return ExternalFileMime(mime) && std::string_view(mime).substr(0, mimePrefix.size()) == mimePrefix;
}

bool AnyVar::ExternalFileMime(std::string& mime) const {
    const std::string* s = ExternalText(value);
    // `mime` keeps its old content when this returns false, so callers must look at the result
    // before using it.
    if (s == nullptr)
        return false;
    // A text that ends at the flag gives an empty MIME type and still returns true: it is an
    // external file whose kind was not stated.
    mime = s->size() > kMimePos ? s->substr(kMimePos) : std::string();
    return true;
}

bool AnyVar::ExternalKindKnown() const {
    const std::string* s = ExternalText(value);
    // The size test guards the index when the text is the bare marker. Only '+' counts as known;
    // '-' or a missing flag does not.
    return s != nullptr && s->size() > kFlagPos && (*s)[kFlagPos] == '+';
}

bool AnyVar::IsServerObject() const { return Holds(value, kServerObject, YQTypeStorageValue); }
bool AnyVar::IsServerComponent() const { return Holds(value, kServerComponent, YQTypeStorageValue); }
bool AnyVar::IsObject() const { return Holds(value, kObject, YQTypeStorageShared); }
// Unlike the tests above, this one asks about the type id alone and does not require a held value.
bool AnyVar::IsComponent() const { return value.GetType() != nullptr && YQTypeIsComponent(value.GetTypeId()); }

// ---- node form, sharing instances, registration --------------------------------------------------

void AnyVar::XSer(YQAny& v, XNode& node) {
    // One element form for every boxed value: the script variable containers write their
    // elements the same way.
    scene::detail::ElementXSer(v, node);
}

// Gives Lua a view of an existing element, not a copy: assigning "value" in a script changes the
// element itself, and the shared pointer keeps it alive as long as Lua refers to it.
void AnyVar::PushShared(lua_State* L, std::shared_ptr<YQAny> shared) {
    if (!shared) {
        lua_pushnil(L);
        return;
    }
    // Taken before the next line moves `shared` away. The cast holds only while AnyVar consists of
    // its YQAny and nothing else; another member or a virtual function would break it.
    auto* box = reinterpret_cast<AnyVar*>(shared.get()); // the box is exactly its value
    // Converting to shared_ptr<void> keeps the original deleter, so the element is still destroyed
    // as the YQAny it was created as.
    lua::PushShared(L, lua::TypeOf<AnyVar>(), box, std::shared_ptr<void>(std::move(shared)));
}

void AnyVar::LuaReg(lua_State* L) {
    using Self = const AnyVar&;
    // The factory gives scripts a new box that holds nothing yet.
    LuaClass<AnyVar> cls(L, "AnyVar", LuaSides::Both, [] { return AnyVar(); });
    // A property without a setter: no function takes the value (positioned like the
    // other no-match errors).
    cls.Prop(
        "valueType : string : readonly", "Type of the value stored in this AnyVar.",
        [](Self a) { return a.ValueType(); },
        [](AnyVar&, const lua::LuaRef&) {
            // The setter exists only to raise this error, so an assignment to the read-only
            // property fails loudly.
            throw lua::LuaErrorText{lua::kErrNoMatch, true};
        });
    // Read and written through the index fallbacks.
    cls.DocProp("value : any", "Value stored in this AnyVar, can be of any type.");
    cls.Fn("IsType", {{"type : string"}, {"bool"}, ""}, [](Self a, const std::string& t) { return a.IsType(t); });
    // The optional argument is served by two overloads: without one any asset passes, with one the
    // asset's type name must match exactly. IsAssetLink and IsExternalFile are split the same way.
    cls.Fn(
        "IsAsset", {{"type : string?"}, {"bool"}, ""}, [](Self a) { return a.IsAsset(); },
        [](Self a, const std::string& t) { return a.IsAsset(t); });
    cls.Fn(
        "IsAssetLink", {{"type : string?"}, {"bool"}, ""}, [](Self a) { return a.IsAssetLink(); },
        [](Self a, const std::string& t) { return a.IsAssetLink(t); });
    cls.Fn(
        "IsExternalFile",
        {{"mimePrefix : string?"},
         {"bool"},
         "True while a file dragged in from outside the app (the OS or the browser) is HOVERING - the payload "
         "is then only a MIME type, because the file itself is withheld until the drop. Pass a prefix such as "
         "'image/' to ask about a kind. On drop the payload becomes the real Asset, so a drop target tests this "
         "to decide whether to advertise itself and tests the asset to decide what to do."},
        [](Self a) { return a.IsExternalFile(); }, [](Self a, const std::string& p) { return a.IsExternalFile(p); });
    cls.Fn("ExternalFileMime",
           {{},
            {"string?"},
            "MIME type of a file dragged in from outside the app, or nil if this is not such a file. An EMPTY "
            "string is a real and distinct answer meaning the source did not say what the file is - a desktop OS "
            "drag never supplies a MIME, only the browser does. IsExternalFile('image/') cannot express that "
            "difference (it answers false both for a video and for a file nothing described), so use this when "
            "'unknown' should be treated differently from 'no'."},
           [](Self a) {
               std::string mime;
               // Keeps the two negative answers apart for scripts: nil when the value is no
               // external file, an empty string when it is one without a MIME type.
               return a.ExternalFileMime(mime) ? std::optional<std::string>(mime) : std::nullopt;
           });
    cls.Fn("ExternalKindKnown",
           {{},
            {"bool"},
            "Whether the drag SOURCE describes its contents at all - true in a browser, which reports a MIME per "
            "file, false for a desktop OS drag, which reports nothing until the file is released. This decides "
            "what an empty ExternalFileMime() means: in a browser it is a definite 'extension not recognised' "
            "(.fbx, .obj), on desktop it is 'unanswerable'. A kind-gated drop target should refuse the first and "
            "offer itself for the second, or it refuses every desktop drag."},
           [](Self a) { return a.ExternalKindKnown(); });
    cls.Fn("IsServerObject", {{}, {"bool"}, ""}, [](Self a) { return a.IsServerObject(); });
    cls.Fn("IsServerComponent", {{}, {"bool"}, ""}, [](Self a) { return a.IsServerComponent(); });
    cls.Fn("IsObject", {{}, {"bool"}, ""}, [](Self a) { return a.IsObject(); });
    cls.Fn("IsComponent", {{}, {"bool"}, ""}, [](Self a) { return a.IsComponent(); });
    // These two fallbacks are what makes "value" work, since DocProp supplies only its
    // documentation. Both need the calling Lua state, which the ordinary property functions above
    // do not receive.
    cls.IndexFallback({}, &ReadMember);
    cls.NewIndexFallback({}, &WriteMember);
    cls.Register();
}

void RegisterAnyVarType() {
    const uint16_t id = YQNativeType<AnyVar>::id;
    // Makes repeated calls harmless: once the id is registered, the record is not claimed or
    // filled in again.
    if (YQTypeGetInfoOf(&id)->IsRegistered())
        return;
    YQTypeInfo& t = coretypes::Claim(id, YQTypeTagOf<AnyVar>(), YQTypeStorageValue);
    // construct, destroy and copy work as a set, because all of them assume a box allocated on the
    // heap.
    t.construct = &Construct;
    t.destroy = &Destroy;
    t.copy = &Copy;
    t.xfileWrite = &WriteBinary;
    t.xfileRead = &ReadBinary;
    t.xnodeSer = &SerNode;
    t.pushToLua = &luaops::PushValue<AnyVar>;
    t.fromLua = &luaops::ValueFromLua<AnyVar>;
    t.getMemoryUsage = &MemoryUsage;
}

// Builds the text that ExternalText, ExternalFileMime and ExternalKindKnown take apart.
// "image/png" with a known kind gives 14 marker characters, '+' and 9 more, 24 in all; an empty
// MIME type of unknown kind gives 15, ending in '-'.
YQAny MakeExternalFileValue(std::string_view mime, bool kindKnown) {
    YQAny v;
    v.Init(YQNativeType<std::string>::id);
    // Confirms that Init really produced a string before the storage is cast to one below.
    if (v.GetTypeId() != YQNativeType<std::string>::id || !v.HasValue())
        throw std::runtime_error("Type mismatch");
    auto& text = *static_cast<std::string*>(v.ValueLocation());
    text.assign(kExternalMarker);
    text.push_back(kindKnown ? '+' : '-');
    text.append(mime);
    return v;
}

} // namespace yq
