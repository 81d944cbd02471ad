#pragma once
// XNode: the keyed tree through which engine types are written to and read from XML
// and JSON text. A node has a name, one value, optional attributes and ordered
// children.
//
// A value is held as text, as a typed payload (integer, double, boolean), or both;
// conversion is lazy: a tree loaded from XML holds texts and types each value the
// first time a number or boolean is asked for; a tree built by code holds payloads
// and makes each text when it is first needed.
//
// Two-way serialisers (XSer functions) read when the node's readMode is set and
// write otherwise; they never create nodes while reading, leave a field unchanged
// when its key is missing, store sequences as children named "v" and enum values
// by name.
//
// Index: Value and its accessors; children; attributes; root; enums; XML and JSON
// (in XNodeIO.cpp). Parsed documents nest at most kMaxNesting levels.

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace yq {

class XNode {
public:
    enum Kind : uint8_t { Text = 0, Int = 1, Double = 2, Bool = 3, Array = 4, Object = 5, Null = 6 };

    // Deepest element or JSON nesting a loader accepts; deeper input is refused with
    // an error instead of exhausting the stack. The readers of what a document holds
    // (objects inside objects, values inside values) count their own levels up to the
    // value-nesting limit of 256, and a writer spends at most two elements on one such
    // level (an object's "ChildObjects" and its entry; a list and its item) plus a
    // few for the document's own frame: every tree those readers take fits a document.
    static constexpr int kMaxNesting = 2 * 256 + 16;

    struct Value {
        std::string text;
        uint64_t payload = 0; // int64, double bits or bool (low byte) by kind
        uint8_t kind = Text;
        uint8_t synced = 0;

        int64_t PayloadInt() const { return static_cast<int64_t>(payload); }
        double PayloadDouble() const { return std::bit_cast<double>(payload); }
        bool PayloadBool() const { return (payload & 0xFF) != 0; }
    };
    using AttributeMap = std::unordered_map<std::string, Value>;

    XNode();
    ~XNode();
    XNode(XNode&&) noexcept;
    XNode& operator=(XNode&&) noexcept;
    XNode(const XNode&) = delete;
    XNode& operator=(const XNode&) = delete;

    // ---- values ----------------------------------------------------------------
    static void SyncValue(Value& v);
    static Value& GetString(Value& v);
    static bool GetBool(Value& v);
    static int64_t GetInt(Value& v);
    static double GetDouble(Value& v);
    static void SetString(Value& v, std::string_view text);
    static void SetInt(Value& v, int64_t x);
    static void SetDouble(Value& v, double x);
    static void SetBool(Value& v, bool x);
    static void SetArray(Value& v);
    static void SetObject(Value& v);
    static void SetNull(Value& v);

    // The same on the node's own value.
    const std::string& AsString() { return GetString(value).text; }
    int64_t AsInt() { return GetInt(value); }
    double AsDouble() { return GetDouble(value); }
    bool AsBool() { return GetBool(value); }
    void SetString(std::string_view t) { SetString(value, t); }
    void SetInt(int64_t x) { SetInt(value, x); }
    void SetDouble(double x) { SetDouble(value, x); }
    void SetBool(bool x) { SetBool(value, x); }
    Kind GetKind() const { return static_cast<Kind>(value.kind); }

    // ---- children ----------------------------------------------------------------
    XNode* AddChildNode();
    XNode* AddChild(std::string_view childName);
    XNode* AddValueChild(); // a child named "v", one array element
    // Finds a child by exact name starting after the last hit (wrapping around);
    // never creates one. The name is read up to its first NUL.
    XNode* FindChild(std::string_view childName);
    void Clear(bool newReadMode);
    // Turns a written tree into one that reads: readMode on this node and every node
    // below it (an iterative walk).
    void SetReadingTree();
    size_t ChildCount() const { return children.size(); }
    XNode* Child(size_t i) { return children[i].get(); }

    // ---- attributes ----------------------------------------------------------------
    void SetAttribute(std::string_view attrName, std::string_view text);
    // The attribute's value with its text up to date, or a pristine empty value.
    Value& GetAttribute(std::string_view attrName);
    AttributeMap& GetAttributeMap();
    std::string GetTypeAttribute();

    // ---- document root ---------------------------------------------------------------
    // The child "korvane"; without one, the node itself in read mode, a new child in
    // write mode.
    XNode* GetRoot();
    XNode* GetRootOfType(std::string_view typeName);

    // ---- XML and JSON (XNodeIO.cpp) --------------------------------------------------
    bool LoadXMLFile(std::string_view fileName);
    bool LoadXMLFileStr(std::string_view text, std::string_view fileName);
    // Parses a NUL-terminated, writable text in place.
    bool ParseXML(char* text);
    bool LoadJSONFileStr(std::string_view text, std::string_view fileName);
    bool SaveXMLFile(std::string_view path, std::string_view typeName);
    bool SaveXMLFileIfChanged(std::string_view path, std::string_view typeName);
    // The XML document text SaveXMLFile writes.
    std::string ToXMLString(std::string_view typeName);
    std::string& SaveJSONStr(std::string& out, bool pretty);

    std::string name;
    Value value;
    std::unique_ptr<AttributeMap> attributes;
    std::vector<std::unique_ptr<XNode>> children;
    uint32_t cursor = 0;
    uint8_t readMode = 0;

    // Name of an enum value of a registered enum type; logs and returns an empty text
    // on failure.
    static bool StringToEnumYQType(uint16_t type, const char* valueName, int64_t& out);
    template <class E>
    static bool StringToEnum(uint16_t type, const char* valueName, E& out) {
        int64_t v = 0;
        if (!StringToEnumYQType(type, valueName, v))
            return false;
        out = static_cast<E>(v);
        return true;
    }
    // Sets `out` to the value `text` names in E's registered enum; on any failure
    // (logged) `out` keeps its value. Defined with the render enums' text forms.
    template <class E>
    void StringToEnum(E& out, std::string_view text);
};

// Name of a 64-bit enum value of a registered enum type; logs and returns a shared
// empty text when the type or the value is unknown.
const std::string& EnumToStringYQType(uint16_t type, int64_t value);

} // namespace yq
