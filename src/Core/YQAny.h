#pragma once
// YQAny: one value of any registered type, carried with a pointer to its type record.
//
// Two words: the value word and the type pointer. Small values of the inline types
// (scalars, 2-component vectors, Colori, Range, byte vectors, the Lua markers) live in
// the value word itself; every other value lives on the heap and the value word holds
// its address (for a shared-reference type the heap value is a std::shared_ptr<void>
// to the object). Every generic operation goes through the type record's slots.
//
// The value location handed to the slots is the YQAny's own address for an inline
// value (the value word is the first member) and the heap address otherwise.
//
// A YQAny is not synchronised; its owner protects it.
//
// Index: native type ids (YQNativeType) - construction and ownership - typed access -
// queries - Init - binary form - text form.

#include "Core/YQType.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace yq {

class XFile;
class XNode;
class FilePath;

// The compiled-in type id of a native type: specialised for every type a YQAny can
// hold by typed access (scalars here, the core value types in Core/CoreTypes.h).
template <class T>
struct YQNativeType; // { static constexpr uint16_t id = ...; }

#define YQ_NATIVE_TYPE(T, ID)                                                                   \
    template <>                                                                                 \
    struct YQNativeType<T> {                                                                    \
        static constexpr uint16_t id = (ID);                                                    \
    }

YQ_NATIVE_TYPE(float, 1);
YQ_NATIVE_TYPE(double, 2);
YQ_NATIVE_TYPE(int8_t, 3);
YQ_NATIVE_TYPE(int16_t, 4);
YQ_NATIVE_TYPE(int32_t, 5);
YQ_NATIVE_TYPE(int64_t, 6);
YQ_NATIVE_TYPE(uint8_t, 7);
YQ_NATIVE_TYPE(uint16_t, 8);
YQ_NATIVE_TYPE(uint32_t, 9);
YQ_NATIVE_TYPE(uint64_t, 10);
YQ_NATIVE_TYPE(bool, 11);
YQ_NATIVE_TYPE(std::string, 12);

// The ids whose values may live in the value word (when the type also has an
// inlineConstruct slot).
constexpr bool YQTypeIdIsInlineCandidate(uint16_t id) {
    return (id >= 1 && id <= 11) || id == 100 || id == 103 || id == 104 || id == 105 || id == 118 ||
           id == 133 || id == 134 || id == 135 || id == 147 || id == 148 || id == 149;
}

// Deepest nesting of values inside values (a config map inside a config map, an
// AnyVar boxed in an AnyVar, tables inside tables) that the readers of values accept.
// Files, peers and scripts can describe any depth, and reading, copying and freeing a
// value all recurse once per level: past this the stack would run out.
constexpr int kYQMaxNesting = 256;

// One level of a recursive read of values on this thread. A reader takes a guard on
// entry and refuses the value when the guard is too deep; the levels of every reader
// (binary, XNode, Lua) count together, so mixed nesting meets the same limit.
class YQNestingGuard {
public:
    YQNestingGuard() { ++depth_; }
    ~YQNestingGuard() { --depth_; }
    YQNestingGuard(const YQNestingGuard&) = delete;
    YQNestingGuard& operator=(const YQNestingGuard&) = delete;
    // True when this level lies beyond the limit.
    bool TooDeep() const { return depth_ > kYQMaxNesting; }
    static int Depth() { return depth_; }

private:
    static thread_local int depth_;
};

class YQAny {
public:
    YQAny() = default;
    YQAny(const YQAny& other);
    YQAny(YQAny&& other) noexcept;
    YQAny& operator=(const YQAny& other);
    YQAny& operator=(YQAny&& other) noexcept;
    ~YQAny() { Reset(); }

    // ---- typed access ----------------------------------------------------------------
    // The value of a value type (storage kind 0). Throws std::runtime_error
    // "Type mismatch - no value" / "Type mismatch - invalid value" /
    // "Type mismatch - no copy op, use AsRef() instead." / "Type mismatch".
    template <class T>
    T As() const {
        CheckAs(YQNativeType<T>::id);
        if constexpr (std::is_trivially_copyable_v<T> && sizeof(T) <= 8) {
            if (IsInline()) {
                T v;
                std::memcpy(&v, word_.bytes, sizeof(T));
                return v;
            }
        }
        return *static_cast<const T*>(word_.ptr);
    }
    // The shared object of a shared-reference type (storage kind 1). Throws
    // "Type mismatch - no value" / "Type mismatch - invalid value" / "Type mismatch" /
    // "Type mismatch - no shared ref op, use As() instead.".
    template <class T>
    std::shared_ptr<T> AsRef() const {
        CheckAsRef(YQNativeType<T>::id);
        return std::static_pointer_cast<T>(*static_cast<const std::shared_ptr<void>*>(word_.ptr));
    }
    // Integer of the types 3-10, widened to 64 bits; throws "Type mismatch" (other
    // types) or "Type mismatch - no value" (empty).
    int64_t GetAsInt() const;
    // The boolean of a type-11 value; "Type mismatch" otherwise (also when empty).
    bool GetBool() const;
    // Type 1 widened from float, type 2 as it is; "Type mismatch - no value" for an
    // empty value and "Type mismatch" for any other type (never an integer's value).
    double GetAsDouble() const;
    // The stored byte of a type-11 value, writable; "Type mismatch" for any other type,
    // an empty value included.
    bool& GetAsBool();

    // Typed setters: the value goes into the value word (inline types) or into a new
    // heap block of the native size; the old value is released. A type id without a
    // record (1300 and above), or whose record was never registered, leaves the YQAny empty.
    template <class T>
    void Set(const T& value) {
        static_assert(std::is_copy_constructible_v<T>);
        YQAny tmp;
        tmp.type_ = YQTypeGetInfoOf(&YQNativeType<T>::id);
        // A record nobody registered has no destroy slot: a heap value would never be
        // freed, so such a type holds nothing (as an id without a record does).
        if (tmp.type_ && !tmp.IsInline() && !tmp.type_->destroy) tmp.type_ = nullptr;
        if (tmp.type_) {
            if (tmp.IsInline()) {
                if constexpr (std::is_trivially_copyable_v<T> && sizeof(T) <= 8)
                    std::memcpy(tmp.word_.bytes, &value, sizeof(T));
            } else {
                tmp.word_.ptr = new T(value); // released by the type's destroy slot
            }
        }
        *this = std::move(tmp);
    }
    void SetInt32(int32_t v) { Set<int32_t>(v); }
    void SetInt64(int64_t v) { Set<int64_t>(v); }
    void SetBool(bool v) { Set<bool>(v); }
    // Store the 4, 8 or 1 bytes at `data` under the type id, releasing the old value, so
    // each serves every type of that size (SetInt64 also stores a Vec2f). The type must
    // keep its values inline; for an id outside the registry, or a type whose values live
    // on the heap (raw bytes of a guessed size cannot be its object), the value is left
    // empty. Return the value.
    YQAny& SetInt32(const void* data, uint16_t typeId) { return SetRaw(data, 4, typeId); }
    YQAny& SetInt64(const void* data, uint16_t typeId) { return SetRaw(data, 8, typeId); }
    YQAny& SetBool(const void* data, uint16_t typeId) { return SetRaw(data, 1, typeId); }
    // Takes a shared object of a shared-reference type.
    template <class T>
    void SetShared(std::shared_ptr<T> object) {
        YQAny tmp;
        tmp.type_ = YQTypeGetInfoOf(&YQNativeType<T>::id);
        if (tmp.type_ && !tmp.type_->destroy) tmp.type_ = nullptr; // unregistered: nothing could free it
        if (tmp.type_) tmp.word_.ptr = new std::shared_ptr<void>(std::move(object)); // destroy slot frees it
        *this = std::move(tmp);
    }

    // ---- queries -----------------------------------------------------------------------
    bool HasValue() const { return type_ && (IsInline() || word_.ptr != nullptr); }
    bool IsInline() const {
        return type_ && YQTypeIdIsInlineCandidate(type_->id) && type_->inlineConstruct != nullptr;
    }
    const YQTypeInfo* GetType() const { return type_; }
    uint16_t GetTypeId() const { return type_ ? type_->id : 0; }
    // True when the type's name ("Invalid" for no type) equals the text.
    bool IsTypeName(std::string_view name) const;
    // The type id of a value, 0 when it holds no type, and its registered name,
    // "Invalid" when it holds none.
    static uint16_t TypeId(const YQAny& v) { return v.GetTypeId(); }
    static std::string TypeName(const YQAny& v);
    int64_t GetMemoryUsage() const;
    void CollectAssetLinks(AssetLinkSet& links) const;
    void SetSourceName(const std::string& name);

    // The value location handed to the type's slots (null when there is no value).
    void* ValueLocation() { return IsInline() ? static_cast<void*>(this) : word_.ptr; }
    const void* ValueLocation() const { return IsInline() ? static_cast<const void*>(this) : word_.ptr; }

    // ---- slot helpers: the value word as the type operations fill it ----------------
    void* GetHeapPtr() const { return word_.ptr; }
    void SetHeapPtr(void* p) { word_.ptr = p; }
    unsigned char* InlineBytes() { return word_.bytes; }
    const unsigned char* InlineBytes() const { return word_.bytes; }
    void SetTypeRecord(const YQTypeInfo* type) { type_ = type; }

    // ---- type changes ------------------------------------------------------------------
    // Releases the value and builds the default value of the type; false for ids of
    // 1300 and above or types without a constructor (the YQAny is then empty).
    bool Init(uint32_t typeId);
    // Releases the value and empties the YQAny.
    void Clear();

    // ---- binary form -------------------------------------------------------------------
    // The 16-bit type id (0 for no value or a type without binary form), then the data.
    void XFileWrite(XFile& out) const;
    // Reads the id and the value. Throws "XFile: File data load failed." on a short
    // buffer, for a value nested deeper than kYQMaxNesting, and also when the id is not
    // 0 and names no readable type: such a value's length is unknown, so reading on
    // would misread every field after it. The YQAny is then empty.
    void XFileRead(XFile& in);
    // Reads a value of a known type stored without the id; false (untouched) for types
    // without binary form.
    bool XFileReadAs(XFile& in, uint32_t typeId);

    // ---- XNode form ----------------------------------------------------------------------
    // Two-way by the node's read mode. Writing (only a value whose type has an XNode
    // form) sets the attribute "type" to the type's name and lets the type fill the
    // node; otherwise the node is untouched. Reading takes the type from the "type"
    // attribute (the old names "ResResource" and "Vector_ResResource" stand for
    // "AssetLink" and "BufAssetLink"), builds its default value and reads it from the
    // node; a missing, unknown or unregistered type, or a value nested deeper than
    // kYQMaxNesting (logged), leaves the YQAny empty.
    void XSer(XNode& node);
    // Writes the value as an XML document (the value's element inside the document
    // root). False without a value, without an XNode form, for an empty path, or when
    // the file cannot be written.
    bool SaveXMLFile(std::string_view utf8Path) const;
    // Reads a value from XML text (from the file at the path when the text is empty).
    // The type comes from the path's extension (".yqVec3f", ".Color", ...). False, with
    // the YQAny untouched, for an unknown extension, a type without XNode form or text
    // that does not parse.
    bool LoadXMLFile(std::string_view xmlText, std::string_view utf8Path);

    // ---- Lua ---------------------------------------------------------------------------
    // The value pushed through its type's push operation, as a reference; the empty
    // reference (reads as nil) when there is no type or no push operation.
    lua::LuaRef PushToLua(lua_State* L) const;
    // Converts a Lua value into the target: the type comes from the value itself (nil
    // 135, boolean 11, integer 6, other number 1, string 12, a table or userdata by the
    // "yqtype" of its metatable). False, target unchanged, when the type is unknown or
    // unregistered (no log) or its conversion refuses the value (an error line), also
    // when the result would nest deeper than kYQMaxNesting (a boxed value boxed again).
    static bool FromLuaObj(YQAny& target, const lua::LuaRef& object);
    // FromLuaObj for a Lua value handed over by its holder: its reference is released
    // before returning; the destination changes only on success.
    static bool FromSolObject(YQAny& destination, lua::LuaRef object);
    // The script-variable conversion: a plain Lua table with a text key becomes a
    // VarTable (618), one with a first element a VarList (619) built from that element;
    // an engine object, an empty table and any other value convert as FromLuaObj.
    // Nested tables become nested containers. False, value unchanged, on failure.
    bool FromLuaValue(const lua::LuaRef& object);
    // The plain Lua form: nil for no value; VarTable and VarList as new plain tables of
    // plain values, VarEnum as its selected text, an AssetLink as its resolved Asset (nil
    // when it resolves to none); anything else as PushToLua gives it.
    lua::LuaRef ToLuaValue(lua_State* L) const;
    // True when the value's type is T's registered type (never throws).
    template <class T>
    bool Is() const {
        return type_ && type_->id != 0 && type_->id == YQNativeType<T>::id;
    }

    // Releases a heap value through the destroy slot (the words are left as they are).
    void Reset() noexcept;

private:
    void CheckAs(uint16_t id) const;
    void CheckAsRef(uint16_t id) const;
    YQAny& SetRaw(const void* data, std::size_t size, uint16_t typeId);
    void ZeroWords() {
        word_.bits = 0;
        type_ = nullptr;
    }

    union Word {
        uint64_t bits;
        void* ptr;
        unsigned char bytes[8];
    };
    Word word_{0};                       // first member: the inline value location
    const YQTypeInfo* type_ = nullptr;
};

static_assert(sizeof(YQAny) == 16, "YQAny is two machine words");

// Text of a value for the Lua export of a config map (ConfigMapBasic): see YQAny.cpp.
std::string ToString(const YQAny& value);
// "%f" of a float widened to double.
std::string FormatFloat(float value);

} // namespace yq
