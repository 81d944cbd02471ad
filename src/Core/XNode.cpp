/*
 * Keeps a tree of named nodes with attributes, whose values change between text and typed form
 * only when someone asks. Setters store one form and drop the sync mark; the first getter that
 * needs the other form derives it and sets the mark, so the work is done once. Child lookup
 * remembers where the last hit was, which makes reading in stored order cheap. Read mode decides
 * whether asking for a missing document root creates one. The enum functions at the end translate
 * between names and numbers through the type registry.
 */
#include "Core/XNode.h"

#include "Core/StringUtils.h"
#include "Core/YQType.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace yq {

XNode::XNode() { value.kind = Object; }

// Children are freed without recursion so a deep tree cannot exhaust the stack.
XNode::~XNode() {
    std::vector<std::unique_ptr<XNode>> pending = std::move(children);
    while (!pending.empty()) {
        std::unique_ptr<XNode> n = std::move(pending.back());
        pending.pop_back();
        // The node hands over its children before it is destroyed at the end of this pass, so its
        // own destructor has nothing left to descend into.
        for (auto& c : n->children)
            pending.push_back(std::move(c));
        // The moved-from entries are null pointers; left in place, the nested destructor would pop
        // and dereference them.
        n->children.clear();
    }
}

XNode::XNode(XNode&&) noexcept = default;
XNode& XNode::operator=(XNode&&) noexcept = default;

// ---- values ------------------------------------------------------------------------

void XNode::SyncValue(Value& v) {
    // Marked first, so every return below leaves the value examined, including text that turns out
    // to be neither boolean nor number.
    v.synced = 1;
    switch (v.kind) {
    case Text: {
        if (v.text == "true") {
            v.kind = Bool;
            v.payload = 1;
            return;
        }
        if (v.text == "false") {
            v.kind = Bool;
            v.payload = 0;
            return;
        }
        int64_t i = 0;
        // Integers are tried before doubles, so "42" becomes Int and only text the integer parser
        // refuses is tried as Double. The text itself is kept, so a number still reads back in its
        // original spelling.
        if (StringUtils::TryParseInt64(v.text, i)) {
            v.kind = Int;
            v.payload = static_cast<uint64_t>(i);
            return;
        }
        double d = 0;
        if (StringUtils::TryParseDouble(v.text, d)) {
            v.kind = Double;
            v.payload = std::bit_cast<uint64_t>(d);
        }
        return;
    }
    case Int:
        v.text = fmt::format("{}", v.PayloadInt());
        return;
    case Double:
        // At most 15 significant digits: the sum 0.1 + 0.2 is written as "0.3", while the payload
        // keeps the full value.
        v.text = fmt::format("{:.15g}", v.PayloadDouble());
        return;
    case Bool:
        v.text = v.PayloadBool() ? "true" : "false";
        return;
    default:
        v.text.clear();
        return;
    }
}

XNode::Value& XNode::GetString(Value& v) {
    // Text is returned untouched, and so is a number typed from text, because it is already
    // marked. Only a value set in typed form has its text built here.
    if (v.kind != Text && !v.synced)
        SyncValue(v);
    return v;
}

namespace {
// Kind 0: a text examined before stays text; otherwise it is typed now.
bool TypeText(XNode::Value& v) {
    if (v.kind == XNode::Text) {
        if (v.synced)
            return false;
        XNode::SyncValue(v);
    }
    // True means the kind may now be tested, not that typing succeeded: text that stays Text falls
    // through to the getter's zero or false.
    return true;
}

int64_t TruncateToInt(double d) {
    // NaN and out-of-range values are handled before the cast, which is undefined for them in C++.
    if (std::isnan(d))
        return 0;
    // As a double this literal rounds up to 2^63, the first value that no longer fits, hence >=
    // and not >.
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}
} // namespace

bool XNode::GetBool(Value& v) {
    if (!TypeText(v))
        return false;
    // Numbers do not count as booleans: a value holding Int 1 reads as false.
    return v.kind == Bool && v.PayloadBool();
}

int64_t XNode::GetInt(Value& v) {
    if (!TypeText(v))
        return 0;
    if (v.kind == Int)
        return v.PayloadInt();
    if (v.kind == Double)
        return TruncateToInt(v.PayloadDouble());
    return 0;
}

double XNode::GetDouble(Value& v) {
    if (!TypeText(v))
        return 0.0;
    if (v.kind == Double)
        return v.PayloadDouble();
    if (v.kind == Int)
        return static_cast<double>(v.PayloadInt());
    return 0.0;
}

void XNode::SetString(Value& v, std::string_view text) {
    v.text.assign(text);
    v.kind = Text;
    // Clearing the mark makes the next typed read examine the new text; until then the old payload
    // stays but is not used, because the kind is Text.
    v.synced = 0;
}

void XNode::SetInt(Value& v, int64_t x) {
    v.payload = static_cast<uint64_t>(x);
    v.kind = Int;
    v.synced = 0;
    // The old text must go, as it belongs to the previous value. After SetInt(7) the text is empty
    // until GetString builds "7".
    v.text.clear();
}

void XNode::SetDouble(Value& v, double x) {
    v.payload = std::bit_cast<uint64_t>(x);
    v.kind = Double;
    v.synced = 0;
    v.text.clear();
}

void XNode::SetBool(Value& v, bool x) {
    v.payload = x ? 1 : 0;
    v.kind = Bool;
    v.synced = 0;
    v.text.clear();
}

namespace {
void SetStructural(XNode::Value& v, XNode::Kind k) {
    v.text.clear();
    v.payload = 0;
    v.kind = k;
    // These kinds have no text to derive, so they count as synced from the start.
    v.synced = 1;
}
} // namespace

void XNode::SetArray(Value& v) { SetStructural(v, Array); }
void XNode::SetObject(Value& v) { SetStructural(v, Object); }
void XNode::SetNull(Value& v) { SetStructural(v, Null); }

// ---- children ----------------------------------------------------------------------

XNode* XNode::AddChildNode() {
    children.push_back(std::make_unique<XNode>());
    // The node is owned through a pointer, so its address stays valid when the vector grows.
    XNode* c = children.back().get();
    c->readMode = readMode;
    return c;
}

XNode* XNode::AddChild(std::string_view childName) {
    XNode* c = AddChildNode();
    // A fresh string moved in: g++ 12 at -O3 sees a false overlap in assign() here.
    c->name = std::string(childName);
    return c;
}

XNode* XNode::AddValueChild() { return AddChild("v"); }

XNode* XNode::FindChild(std::string_view childName) {
    const size_t nul = childName.find('\0');
    // Only the part before the first NUL is compared, as with a C string.
    if (nul != std::string_view::npos)
        childName = childName.substr(0, nul);
    const size_t n = children.size();
    if (n == 0)
        return nullptr;
    // The search starts just after the last hit and wraps around once. With children a, b, a,
    // repeated lookups of "a" return index 0, then 2, then 0 again, so equal names can be walked
    // in turn. A miss leaves the cursor alone.
    size_t i = cursor < n ? cursor : 0;
    for (size_t step = 0; step < n; ++step) {
        if (children[i]->name == childName) {
            cursor = static_cast<uint32_t>(i + 1);
            return children[i].get();
        }
        i = i + 1 == n ? 0 : i + 1;
    }
    return nullptr;
}

void XNode::Clear(bool newReadMode) {
    name.clear();
    value.text.clear();
    value.payload = 0;
    value.kind = Object;
    value.synced = 1;
    attributes.reset();
    XNode drop; // frees the old children without recursion
    drop.children = std::move(children);
    children.clear();
    cursor = 0;
    readMode = newReadMode ? 1 : 0;
}

void XNode::SetReadingTree() {
    std::vector<XNode*> stack{this};
    while (!stack.empty()) {
        XNode* n = stack.back();
        stack.pop_back();
        n->readMode = 1;
        for (auto& c : n->children)
            stack.push_back(c.get());
    }
}

// ---- attributes --------------------------------------------------------------------

void XNode::SetAttribute(std::string_view attrName, std::string_view text) {
    if (!attributes)
        attributes = std::make_unique<AttributeMap>();
    Value v;
    v.text.assign(text);
    (*attributes)[std::string(attrName)] = std::move(v);
}

XNode::Value& XNode::GetAttribute(std::string_view attrName) {
    if (attributes) {
        const auto it = attributes->find(std::string(attrName));
        if (it != attributes->end())
            return GetString(it->second);
    }
    // One per thread, handed out pristine every time, so no caller sees another's
    // typing of it.
    thread_local Value empty;
    // The reset means a reference to a missing attribute holds only until the next such lookup on
    // this thread, and writing to it stores nothing in the node.
    empty = Value{};
    return empty;
}

XNode::AttributeMap& XNode::GetAttributeMap() {
    if (!attributes)
        attributes = std::make_unique<AttributeMap>();
    return *attributes;
}

std::string XNode::GetTypeAttribute() {
    if (attributes) {
        const auto it = attributes->find("type");
        if (it != attributes->end())
            return GetString(it->second).text;
    }
    // The attribute wins over a child of the same name; this fallback also moves the lookup
    // cursor.
    if (XNode* t = FindChild("type"))
        return GetString(t->value).text;
    return {};
}

// ---- document root -----------------------------------------------------------------

XNode* XNode::GetRoot() {
    if (XNode* r = FindChild("korvane"))
        return r;
    // A tree being read is never extended: the node itself serves as root. A tree being written
    // gets the root on first request.
    return readMode ? this : AddChild("korvane");
}

XNode* XNode::GetRootOfType(std::string_view typeName) {
    XNode* root = GetRoot();
    if (!root)
        return nullptr;
    // A type on the root settles the matter: on a mismatch the children are not looked at. Without
    // one, only the first child is tested.
    if (root->attributes && root->attributes->count("type"))
        return root->GetAttribute("type").text == typeName ? root : nullptr;
    if (!root->children.empty()) {
        XNode* first = root->children.front().get();
        return first->GetAttribute("type").text == typeName ? first : nullptr;
    }
    return nullptr;
}

// ---- enums -------------------------------------------------------------------------

const std::string& EnumToStringYQType(uint16_t type, int64_t value) {
    static const std::string empty;
    // The range is tested before the registry is asked, so 0 and numbers from kYQTypeCount upwards
    // never reach it.
    const YQTypeInfo* t = type == 0 || type >= kYQTypeCount ? nullptr : YQTypeGetInfo(type);
    if (!t || t->id == 0) {
        yqlogerr("EnumToStringYQType: Invalid type");
        return empty;
    }
    const auto it = t->enumByValue.find(value);
    if (it == t->enumByValue.end()) {
        yqlogerr("YQTypeEnumToString: Enum value not found. Enum: " + t->name + ", Value: " +
                 std::to_string(value));
        return empty;
    }
    return it->second;
}

bool XNode::StringToEnumYQType(uint16_t type, const char* valueName, int64_t& out) {
    if (!valueName || !*valueName)
        return yqlogwarn("StringToEnumYQType: empty enum value, keeping default");
    if (type == 0)
        return yqlogerr(fmt::format("StringToEnumYQType: Unknown type, value: {}", valueName));
    const YQTypeInfo* t = type >= kYQTypeCount ? nullptr : YQTypeGetInfo(type);
    if (!t || t->id == 0)
        return yqlogerr(fmt::format("StringToEnumYQType: Unregistered type {}, value: {}", type, valueName));
    const auto it = t->enumByName.find(std::string_view(valueName));
    if (it == t->enumByName.end())
        return yqlogerr("YQTypeStringToEnum: Enum value not found. Enum: " + t->name + ", Value: " + valueName);
    // The output is written only on success, so the caller's default survives every failure above.
    out = it->second;
    return true;
}

} // namespace yq
