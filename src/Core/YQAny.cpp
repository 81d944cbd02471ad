/*
 * Holds one value of a type chosen at run time: a pointer to the type's record plus one word,
 * which carries a small value itself or points to a larger one. Copying, destroying, serialising
 * and Lua conversion go through function pointers in that record, so type_ is set before IsInline
 * or a hook is used. Readers of binary data, XML nodes and Lua objects first settle on a type,
 * then let its hook fill the value. Values may box other values, so reading and copying count
 * their levels per thread and stop past kYQMaxNesting.
 */
#include "Core/YQAny.h"

#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"
#include "Core/Thread/Logging.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/File/FilePath.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/Script.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <system_error>

namespace yq {

// One count per thread, shared by the binary, XML and Lua readers below: a reader that runs inside
// another adds to the same total instead of starting again.
thread_local int YQNestingGuard::depth_ = 0;

namespace {
// Being noreturn, it can end a value-returning function, such as the default case of GetAsInt,
// without a return after it.
[[noreturn]] void Mismatch(const char* text) { throw std::runtime_error(text); }

// Levels of a copy in progress on this thread. Copying a boxed value copies what it
// holds, one level per box; only conversions from Lua can add a level to an existing
// value, and they start this count at one so that the copy they make is refused
// before its result would lie past the limit.
thread_local int copyDepth = 0;

// Counting in constructor and destructor brings copyDepth back down even when a copy throws
// halfway. Copying is deleted because an implicit copy would decrement without having incremented.
struct CopyLevel {
    CopyLevel() { ++copyDepth; }
    ~CopyLevel() { --copyDepth; }
    CopyLevel(const CopyLevel&) = delete;
    CopyLevel& operator=(const CopyLevel&) = delete;
};

std::string TooDeepText() { return fmt::format("values nested deeper than {} levels", kYQMaxNesting); }
} // namespace

// The hook in type_->copy may copy further boxed values and so re-enter this constructor; that
// recursion is what copyDepth measures.
YQAny::YQAny(const YQAny& other) {
    if (!other.type_) return;
    const CopyLevel level;
    // The outermost copy counts as 1, so with a limit of 256 a chain of 256 boxes copies and the
    // 257th throws. Under FromLuaObj the count already stands at 1, so a copied chain of 255
    // passes and the box around it makes 256.
    if (copyDepth > kYQMaxNesting) throw std::runtime_error(TooDeepText());
    type_ = other.type_;
    if (other.IsInline()) {
        word_ = other.word_;
    } else if (type_->copy) {
        // The hook is not called for a null pointer; such a source passes on its type alone.
        if (other.word_.ptr) type_->copy(*this, other.word_.ptr);
    } else {
        // A type without a copy hook cannot be duplicated, and sharing the pointer would give it
        // two owners, so the copy ends up empty.
        ZeroWords();
    }
}

// The source gives up its word at once; otherwise both destructors would release the same pointer.
YQAny::YQAny(YQAny&& other) noexcept : word_(other.word_), type_(other.type_) { other.ZeroWords(); }

// The copy is finished before the old value is touched: if it throws, for example for nesting too
// deep, this object keeps what it had.
YQAny& YQAny::operator=(const YQAny& other) {
    YQAny tmp(other);
    return *this = std::move(tmp);
}

YQAny& YQAny::operator=(YQAny&& other) noexcept {
    // Without this test a self-move would destroy the value and then take back the dangling
    // pointer.
    if (this == &other) return *this;
    Reset();
    word_ = other.word_;
    type_ = other.type_;
    other.ZeroWords();
    return *this;
}

// Releases a value held by pointer but leaves type_ and word_ as they were. The caller must
// overwrite or zero them right away, as move assignment and Clear do, or the next Reset destroys
// the same pointer twice.
void YQAny::Reset() noexcept {
    if (type_ && !IsInline() && word_.ptr && type_->destroy) type_->destroy(word_.ptr);
}

void YQAny::Clear() {
    Reset();
    ZeroWords();
}

// Passes only for the exact id held by value; nothing is converted. The later tests just choose
// the message, so a type of another storage class is reported as needing AsRef() even when the id
// differs too.
void YQAny::CheckAs(uint16_t id) const {
    if (!type_) Mismatch("Type mismatch - no value");
    if (type_->id == id && type_->storage == YQTypeStorageValue) {
        if (!IsInline() && !word_.ptr) Mismatch("Type mismatch - no value");
        return;
    }
    if (type_->id == 0) Mismatch("Type mismatch - invalid value");
    if (type_->storage != YQTypeStorageValue) Mismatch("Type mismatch - no copy op, use AsRef() instead.");
    Mismatch("Type mismatch");
}

// The counterpart of CheckAs for types with shared storage; here a matching id with a null pointer
// still counts as no value.
void YQAny::CheckAsRef(uint16_t id) const {
    if (!type_) Mismatch("Type mismatch - no value");
    if (type_->storage == YQTypeStorageShared && type_->id == id) {
        if (!word_.ptr) Mismatch("Type mismatch - no value");
        return;
    }
    if (type_->id == 0) Mismatch("Type mismatch - invalid value");
    if (type_->storage == YQTypeStorageShared) Mismatch("Type mismatch");
    Mismatch("Type mismatch - no shared ref op, use As() instead.");
}

// Reads exactly the width of the stored type, then widens it to 64 bits. Bool and floating-point
// types are refused.
int64_t YQAny::GetAsInt() const {
    if (!type_) Mismatch("Type mismatch - no value");
    if (!HasValue()) Mismatch("Type mismatch - no value");
    const void* p = ValueLocation();
    switch (type_->id) {
    case 3: return *static_cast<const int8_t*>(p);
    case 4: return *static_cast<const int16_t*>(p);
    case 5: return *static_cast<const int32_t*>(p);
    case 6: return *static_cast<const int64_t*>(p);
    case 7: return *static_cast<const uint8_t*>(p);
    case 8: return *static_cast<const uint16_t*>(p);
    case 9: return *static_cast<const uint32_t*>(p);
    // Values above the signed range wrap: 18446744073709551615 comes back as -1.
    case 10: return static_cast<int64_t>(*static_cast<const uint64_t*>(p));
    default: Mismatch("Type mismatch");
    }
}

bool YQAny::GetBool() const {
    if (!type_ || type_->id != 11 || !HasValue()) Mismatch("Type mismatch");
    return *static_cast<const bool*>(ValueLocation());
}

// Accepts only the two floating-point ids; a boxed integer 3 throws instead of becoming 3.0.
double YQAny::GetAsDouble() const {
    if (!HasValue()) Mismatch("Type mismatch - no value");
    switch (type_->id) {
    case 1: return double(*static_cast<const float*>(ValueLocation()));
    case 2: return *static_cast<const double*>(ValueLocation());
    default: Mismatch("Type mismatch");
    }
}

// The reference points into the boxed value: writing through it changes this object, and it must
// not be used after the value is cleared or replaced.
bool& YQAny::GetAsBool() {
    if (!type_ || type_->id != 11 || !HasValue()) Mismatch("Type mismatch");
    return *static_cast<bool*>(ValueLocation());
}

// Raw bytes can only become a value of a type kept in the word. For an unknown id or a type held
// by pointer the result is empty, and the previous value is gone in either case. The bytes are
// copied before the old value is released, so data may point into this object.
YQAny& YQAny::SetRaw(const void* data, std::size_t size, uint16_t typeId) {
    YQAny fresh;
    const YQTypeInfo* type = typeId < kYQTypeCount ? YQTypeGetInfo(typeId) : nullptr;
    if (type != nullptr) {
        fresh.type_ = type;
        if (fresh.IsInline())
            std::memcpy(fresh.word_.bytes, data, size); // the rest of the word stays zero
        else
            fresh.type_ = nullptr;
    }
    *this = std::move(fresh);
    return *this;
}

bool YQAny::IsTypeName(std::string_view name) const { return name == TypeName(*this); }

// An empty object is named "Invalid", so IsTypeName("Invalid") is true for it. A type without a
// value still gives its own name.
std::string YQAny::TypeName(const YQAny& v) { return v.type_ ? v.type_->name : std::string("Invalid"); }

// This hook and the two below are optional per type: where one is missing, or there is no value,
// the answer is 0 or nothing happens.
int64_t YQAny::GetMemoryUsage() const {
    if (!type_ || !HasValue() || !type_->getMemoryUsage) return 0;
    return type_->getMemoryUsage(ValueLocation());
}

void YQAny::CollectAssetLinks(AssetLinkSet& links) const {
    if (type_ && type_->collectAssetLinks && HasValue()) type_->collectAssetLinks(ValueLocation(), links);
}

void YQAny::SetSourceName(const std::string& name) {
    if (type_ && type_->setSourceName && HasValue()) type_->setSourceName(ValueLocation(), name);
}

// Replaces the content with a default value of the type. The old value is lost even on failure.
// The id is checked at 32 bits, so 65541 is refused rather than cut down to type 5.
bool YQAny::Init(uint32_t typeId) {
    Clear();
    if (typeId >= kYQTypeCount) return false;
    const YQTypeInfo* t = YQTypeGetInfo(typeId);
    if (!t) return false;
    type_ = t;
    if (IsInline()) {
        word_.bits = 0;
        t->inlineConstruct(*this, *t);
    } else if (t->construct) {
        t->construct(*this, *t);
    } else {
        // Nothing can build this type, so the type is dropped again and the result is false.
        type_ = nullptr;
    }
    return HasValue();
}

// Writes a 16-bit type id followed by the value. Id 0 stands for no value or a type without a
// writer, which keeps the stream aligned: XFileRead takes those two bytes and yields an empty
// object.
void YQAny::XFileWrite(XFile& out) const {
    if (HasValue() && type_->xfileWrite) {
        out.Save<uint16_t>(type_->id);
        type_->xfileWrite(ValueLocation(), out);
    } else {
        out.Save<uint16_t>(0);
    }
}

void YQAny::XFileRead(XFile& in) {
    // A value's own reader may call back here for a boxed value, so the depth of the recursion is
    // set by the data.
    const YQNestingGuard level;
    if (level.TooDeep()) {
        Clear();
        YQ_LOG_ERROR("YQAny::XFileRead: {} at offset {}", TooDeepText(), in.GetReadPos());
        throw std::runtime_error("XFile: File data load failed.");
    }
    if (in.Remaining() < 2) throw std::runtime_error("XFile: File data load failed.");
    const uint64_t at = in.GetReadPos();
    const uint16_t id = in.Load<uint16_t>();
    Clear();
    if (id == 0) return;
    const YQTypeInfo* t = id < kYQTypeCount ? YQTypeGetInfoOf(&id) : nullptr;
    if (!t || !t->xfileRead) {
        // The stream names a type this program cannot read. No length is stored, so
        // the bytes of the value cannot be skipped: stop here rather than read the
        // following fields out of the middle of this value.
        YQ_LOG_ERROR("YQAny::XFileRead: unreadable type id {} at offset {}", id, at);
        throw std::runtime_error("XFile: File data load failed.");
    }
    type_ = t;
    if (IsInline()) {
        t->inlineXFileRead(*this, in);
    } else {
        t->xfileRead(*this, in);
    }
}

// For streams where the type is known from elsewhere: no id is read. An unknown type, or one
// without a reader, returns false before anything is consumed or cleared, whereas XFileRead throws
// on an unreadable id.
bool YQAny::XFileReadAs(XFile& in, uint32_t typeId) {
    const YQNestingGuard level;
    if (level.TooDeep()) {
        Clear();
        YQ_LOG_ERROR("YQAny::XFileReadAs: {} at offset {}", TooDeepText(), in.GetReadPos());
        throw std::runtime_error("XFile: File data load failed.");
    }
    if (typeId >= kYQTypeCount) return false;
    const YQTypeInfo* t = YQTypeGetInfo(typeId);
    if (!t || !t->xfileRead) return false;
    Clear();
    type_ = t;
    if (IsInline()) {
        t->inlineXFileRead(*this, in);
    } else {
        t->xfileRead(*this, in);
    }
    return HasValue();
}

void YQAny::XSer(XNode& node) {
    // With no value or no serialiser the node gets no "type" attribute, and reading such a node
    // back gives an empty object.
    if (!node.readMode) {
        if (HasValue() && type_->xnodeSer) {
            node.SetAttribute("type", type_->name);
            type_->xnodeSer(node, ValueLocation());
        }
        return;
    }
    const YQNestingGuard level;
    if (level.TooDeep()) {
        Clear();
        yqlogerr("YQAny::XSer: " + TooDeepText());
        // Unlike the binary readers, this returns instead of throwing: a node has its own bounds,
        // so the nodes beside it can still be read.
        return;
    }
    std::string typeName = node.GetTypeAttribute();
    // These two names are accepted when reading; writing uses the name in the type record.
    if (typeName == "ResResource") typeName = "AssetLink";
    else if (typeName == "Vector_ResResource") typeName = "BufAssetLink";
    const uint16_t id = typeName.empty() ? 0 : YQTypeFindByName(typeName);
    if (id == 0) {
        Clear();
        return;
    }
    // Init builds a default value first, so fields whose keys the node lacks keep their defaults.
    if (Init(id) && type_->xnodeSer) type_->xnodeSer(node, ValueLocation());
}

// The value becomes an element named after its type below the document root. The type name passed
// on is empty because the "type" attribute sits on that element, not on the root.
bool YQAny::SaveXMLFile(std::string_view utf8Path) const {
    if (!HasValue() || !type_->xnodeSer || utf8Path.empty()) return false;
    XNode node;
    node.Clear(false);
    node.name = type_->name;
    node.SetAttribute("type", type_->name);
    type_->xnodeSer(node, const_cast<void*>(ValueLocation())); // write mode only reads the value
    return node.SaveXMLFile(utf8Path, {});
}

// The path's extension decides the type, so a path is needed even when the text is given; with an
// empty text the file itself is read.
bool YQAny::LoadXMLFile(std::string_view xmlText, std::string_view utf8Path) {
    std::string extension;
    try {
        FilePath path = FilePath::FromUtf8(utf8Path);
        path.NormalizeSlashes();
        extension = path.GetExtensionText();
    } catch (const std::system_error&) {
        return yqlogerr("YQAny::LoadXMLFile: path is not UTF-8");
    }
    const uint16_t id = YQTypeFromExtension(extension);
    if (id == 0 || id >= kYQTypeCount) return false;
    const YQTypeInfo* t = YQTypeGetInfoOf(&id);
    if (!t || !t->xnodeSer) return false;
    // Parsing and finding the node come before Init, so a broken document leaves the current value
    // unchanged. The node belongs to doc, which must live until the serialiser is done.
    XNode doc;
    if (!doc.LoadXMLFileStr(xmlText, utf8Path)) return false;
    XNode* node = doc.GetRootOfType(t->name);
    if (!node) node = doc.GetRoot();
    if (!node) return false;
    if (!Init(id)) return false;
    t->xnodeSer(*node, ValueLocation());
    return true;
}

lua::LuaRef YQAny::PushToLua(lua_State* L) const {
    lua::LuaRef out;
    if (!type_ || !HasValue()) return out;
    if (!type_->pushToLua) {
        // A type whose Lua class has not come yet: scripts see nil, and the log says why.
        YQ_LOG_ERROR("YQAny::PushToLua: type {} ({}) has no Lua form", type_->name, type_->id);
        return out;
    }
    type_->pushToLua(out, ValueLocation(), L);
    return out;
}

// Converts into a temporary and moves it over at the end, so target keeps its value whenever the
// result is false. An object of no known type is refused without a log entry.
bool YQAny::FromLuaObj(YQAny& target, const lua::LuaRef& object) {
    const uint16_t id = Lua::GetTypeFromSolObj(object);
    if (id == 0 || id >= kYQTypeCount) return false;
    const YQTypeInfo* t = YQTypeGetInfoOf(&id);
    if (!t || t->id == 0) return false;
    const YQNestingGuard level;
    if (level.TooDeep()) return yqlogerr("YQAny::FromLuaObj: " + TooDeepText());
    if (t->fromLua) {
        YQAny tmp;
        tmp.type_ = t;
        bool ok = false;
        try {
            // The converted value may box a copy of another: one level more than it.
            const CopyLevel boxLevel;
            ok = tmp.IsInline() && t->inlineFromLua ? t->inlineFromLua(tmp, object) : t->fromLua(tmp, object);
        } catch (const std::runtime_error& e) {
            YQ_LOG_ERROR("Error converting Lua object to YQAny of type {}: {}", t->name, e.what());
            tmp.Clear();
            return false;
        }
        if (ok) {
            target = std::move(tmp);
            return true;
        }
        tmp.Clear();
    } else {
        YQ_LOG_ERROR("Error converting Lua object to YQAny of type {}: the type has no Lua form", t->name);
        return false;
    }
    YQ_LOG_ERROR("Error converting Lua object to YQAny of type {}", t->name);
    return false;
}

// The first call only measures, as the length varies widely: 0.5 takes 8 characters ("0.500000"),
// the largest float 46. The second may write size() + 1 bytes because its final NUL lands on the
// string's own terminator.
std::string FormatFloat(float value) {
    const double d = value;
    const int n = std::snprintf(nullptr, 0, "%f", d);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    std::snprintf(out.data(), out.size() + 1, "%f", d);
    return out;
}

// Gives a text for display, not one to read back. Only the types listed have a form: a 64-bit
// integer prints its digits, while a 32-bit one gives "Unknown", just as an empty object does.
std::string ToString(const YQAny& value) {
    const YQTypeInfo* t = value.GetType();
    if (!t || !value.HasValue()) return "Unknown";
    if (!YQTypeGetInfo(t->id)) return "Invalid";
    const void* p = value.ValueLocation();
    switch (t->id) {
    case 11: return *static_cast<const bool*>(p) ? "true" : "false";
    case 6: return fmt::format("{}", *static_cast<const int64_t*>(p));
    case 1: return FormatFloat(*static_cast<const float*>(p));
    case 12: return *static_cast<const std::string*>(p);
    case 105: {
        const auto& v = *static_cast<const TVector2<float>*>(p);
        return "Vec2(" + FormatFloat(v.x) + ", " + FormatFloat(v.y) + ")";
    }
    case 109: {
        const auto& v = *static_cast<const TVector3<float>*>(p);
        return "Vec3(" + FormatFloat(v.x) + ", " + FormatFloat(v.y) + ", " + FormatFloat(v.z) + ")";
    }
    case 113: {
        const auto& v = *static_cast<const TVector4<float>*>(p);
        return "Vec4(" + FormatFloat(v.x) + ", " + FormatFloat(v.y) + ", " + FormatFloat(v.z) + ", " +
               FormatFloat(v.w) + ")";
    }
    // Integer vectors share the prefix of the float ones and differ only in their digits: "Vec2(1,
    // 2)" against "Vec2(1.000000, 2.000000)".
    case 103: {
        const auto& v = *static_cast<const TVector2<int32_t>*>(p);
        return fmt::format("Vec2({}, {})", v.x, v.y);
    }
    case 107: {
        const auto& v = *static_cast<const TVector3<int32_t>*>(p);
        return fmt::format("Vec3({}, {}, {})", v.x, v.y, v.z);
    }
    case 123: return "Mat4f";
    case 124: return "Quat";
    default: return "Unknown";
    }
}

} // namespace yq
