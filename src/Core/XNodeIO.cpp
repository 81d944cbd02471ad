// Reading and writing XNode trees as XML (cereal's RapidXML) and JSON (RapidJSON).
//
// Input from outside (files, web services, MCP clients) is bounded in nesting depth
// before any recursive step runs: XML by a scan of its tags ahead of the parser,
// JSON by parsing iteratively and checking depth while converting.

#include "Core/XNode.h"

#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/FilesInside.h"
#include "Core/Thread/Logging.h"
#include "Core/YQAny.h"
#include "Core/YQType.h"

#include <cereal/macros.hpp> // CEREAL_NOEXCEPT for the parser below
#include <cereal/external/rapidxml/rapidxml.hpp>
#include <cereal/external/rapidxml/rapidxml_print.hpp>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <filesystem>

#include <cmath>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace yq {

static_assert(XNode::kMaxNesting == 2 * kYQMaxNesting + 16, "a document holds every tree its value readers take");
namespace xml = cereal::rapidxml;
namespace {

bool StartsAt(const char* p, const char* lit) { return std::strncmp(p, lit, std::strlen(lit)) == 0; }

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Skips to just after `end`, or to the terminating NUL.
const char* SkipPast(const char* p, const char* end) {
    const char* f = std::strstr(p, end);
    return f ? f + std::strlen(end) : p + std::strlen(p);
}

std::string_view UpToNul(const char* s, size_t n) {
    std::string_view v(s, n);
    const size_t z = v.find('\0');
    return z == std::string_view::npos ? v : v.substr(0, z);
}

// Deepest element nesting of the text as the parser would recurse into it: comments,
// CDATA, processing instructions and declarations do not nest; quoted attribute
// values may hold '>' and '/'. Unclosed elements count as nested, as the parser
// treats them.
bool XmlNestsDeeperThan(const char* p, int limit) {
    int depth = 0;
    while (*p) {
        if (*p != '<') {
            ++p;
            continue;
        }
        if (StartsAt(p, "<!--")) {
            p = SkipPast(p + 4, "-->");
        } else if (StartsAt(p, "<![CDATA[")) {
            p = SkipPast(p + 9, "]]>");
        } else if (StartsAt(p, "<?")) {
            p = SkipPast(p + 2, "?>");
        } else if (p[1] == '!') {
            // As the parser reads them: only a DOCTYPE node has bracketed parts, which
            // may hold '>'; any other "<!" node ends at its first '>'.
            const bool doctype = StartsAt(p + 2, "DOCTYPE") && IsXmlSpace(p[9]);
            p += doctype ? 10 : 2;
            while (*p && *p != '>') {
                if (doctype && *p == '[') {
                    int brackets = 1;
                    for (++p; *p && brackets > 0; ++p) {
                        if (*p == '[')
                            ++brackets;
                        else if (*p == ']')
                            --brackets;
                    }
                } else {
                    ++p;
                }
            }
            if (*p)
                ++p;
        } else if (p[1] == '/') {
            if (depth > 0)
                --depth;
            p = SkipPast(p + 2, ">");
        } else {
            char quote = 0;
            bool selfClosing = false;
            for (++p; *p; ++p) {
                if (quote) {
                    if (*p == quote)
                        quote = 0;
                } else if (*p == '"' || *p == '\'') {
                    quote = *p;
                } else if (*p == '>') {
                    selfClosing = p[-1] == '/';
                    break;
                }
            }
            if (*p)
                ++p;
            if (!selfClosing && ++depth > limit)
                return true;
        }
    }
    return false;
}

// The root this system's documents have (ToXMLString writes it around what it prints).
constexpr std::string_view kDocumentRoot = "korvane";

// `limit`: the deepest level an element may be read at.
void ReadXMLElement(XNode& parent, const xml::xml_node<>* element, int depth, int limit) {
    if (depth > limit)
        throw std::runtime_error("nesting deeper than " + std::to_string(XNode::kMaxNesting) + " levels");
    XNode* child = parent.AddChildNode();
    // A character reference to U+0000 leaves a NUL in the parsed text; names and
    // values end there, so what is read can always be written back as XML.
    child->name.assign(UpToNul(element->name(), element->name_size()));
    child->value.text.assign(UpToNul(element->value(), element->value_size()));
    child->value.payload = 0;
    child->value.kind = XNode::Text;
    child->value.synced = 0;
    for (const xml::xml_attribute<>* a = element->first_attribute(); a; a = a->next_attribute())
        child->SetAttribute(UpToNul(a->name(), a->name_size()), UpToNul(a->value(), a->value_size()));
    for (const xml::xml_node<>* n = element->first_node(); n; n = n->next_sibling())
        if (n->type() == xml::node_element)
            ReadXMLElement(*child, n, depth + 1, limit);
}

std::string PathText(std::string_view utf8) { return std::string(utf8); }

bool ReadFileText(std::string_view fileName, std::string& out) {
    try {
        return FileStream::ReadTextFile(FilePath::FromUtf8(fileName), out) && !out.empty();
    } catch (const std::system_error&) {
        return false; // a name that is not UTF-8 names no file
    }
}

bool LogErrorParts(std::string_view prefix, std::string_view text, std::string_view a = {},
                   std::string_view b = {}) {
    std::string s(prefix);
    s += text;
    s += a;
    s += b;
    return yqlogerr(s);
}

// ---- JSON ------------------------------------------------------------------------

using JsonValue = rapidjson::Value;

void ReadJSONInto(XNode& node, const JsonValue& v, int depth);

void ReadJSONValue(XNode& node, const JsonValue& v, int depth) {
    if (depth > XNode::kMaxNesting)
        throw std::runtime_error("nesting deeper than " + std::to_string(XNode::kMaxNesting) + " levels");
    if (v.IsObject()) {
        for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m) {
            XNode* c = node.AddChild(UpToNul(m->name.GetString(), m->name.GetStringLength()));
            ReadJSONInto(*c, m->value, depth + 1);
        }
    } else if (v.IsArray()) {
        for (const JsonValue& e : v.GetArray()) {
            XNode* c = node.AddValueChild();
            ReadJSONInto(*c, e, depth + 1);
        }
    }
}

void ReadJSONInto(XNode& c, const JsonValue& v, int depth) {
    if (v.IsString()) {
        XNode::SetString(c.value, UpToNul(v.GetString(), v.GetStringLength()));
    } else if (v.IsInt64()) {
        XNode::SetInt(c.value, v.GetInt64());
    } else if (v.IsUint64()) {
        // Above the signed range: left as created.
    } else if (v.IsNumber()) {
        XNode::SetDouble(c.value, v.GetDouble());
    } else if (v.IsBool()) {
        XNode::SetBool(c.value, v.GetBool());
    } else if (v.IsNull()) {
        XNode::SetNull(c.value);
    } else if (v.IsObject()) {
        XNode::SetObject(c.value);
        ReadJSONValue(c, v, depth);
    } else if (v.IsArray()) {
        XNode::SetArray(c.value);
        ReadJSONValue(c, v, depth);
    }
}

void ToJSONValue(XNode& node, JsonValue& parent, rapidjson::Document::AllocatorType& alloc) {
    JsonValue v;
    switch (node.value.kind) {
    case XNode::Text: {
        const std::string& t = node.value.text;
        v.SetString(t.data(), static_cast<rapidjson::SizeType>(t.size()), alloc);
        break;
    }
    case XNode::Int: v.SetInt64(node.value.PayloadInt()); break;
    case XNode::Double:
        // JSON has no infinities or NaN, and the writer stops at one, leaving half a
        // document: such a value is written as null.
        if (std::isfinite(node.value.PayloadDouble()))
            v.SetDouble(node.value.PayloadDouble());
        else
            v.SetNull();
        break;
    case XNode::Bool: v.SetBool(node.value.PayloadBool()); break;
    case XNode::Null: v.SetNull(); break;
    case XNode::Array:
    case XNode::Object: {
        if (node.value.kind == XNode::Array)
            v.SetArray();
        else
            v.SetObject();
        // Attributes first, as string members.
        if (node.attributes) {
            for (auto& [k, a] : *node.attributes) {
                const std::string& t = XNode::GetString(a).text;
                JsonValue key(k.data(), static_cast<rapidjson::SizeType>(k.size()), alloc);
                JsonValue s(t.data(), static_cast<rapidjson::SizeType>(t.size()), alloc);
                if (v.IsArray())
                    v.PushBack(s, alloc);
                else
                    v.AddMember(key, s, alloc);
            }
        }
        for (auto& c : node.children)
            ToJSONValue(*c, v, alloc);
        break;
    }
    default: v.SetNull(); break;
    }
    if (parent.IsArray()) {
        parent.PushBack(v, alloc);
    } else {
        JsonValue key(node.name.data(), static_cast<rapidjson::SizeType>(node.name.size()), alloc);
        parent.AddMember(key, v, alloc);
    }
}

// ---- XML writing -------------------------------------------------------------------

// A text for the printer: a copy in the document's pool, cut at a NUL (XML cannot
// carry one).
std::pair<char*, size_t> PoolText(xml::xml_document<>& doc, const std::string& s) {
    const std::string_view v = UpToNul(s.data(), s.size());
    char* p = doc.allocate_string(nullptr, v.size() + 1);
    std::memcpy(p, v.data(), v.size());
    p[v.size()] = '\0';
    return {p, v.size()};
}

void AppendXMLElement(XNode& node, xml::xml_node<>* parent, xml::xml_document<>& doc) {
    const auto [name, nameSize] = PoolText(doc, node.name);
    const auto [text, textSize] = PoolText(doc, XNode::GetString(node.value).text);
    xml::xml_node<>* e = doc.allocate_node(xml::node_element, name, text, nameSize, textSize);
    parent->append_node(e);
    if (node.attributes) {
        for (auto& [k, a] : *node.attributes) {
            const auto [an, anSize] = PoolText(doc, k);
            const auto [av, avSize] = PoolText(doc, XNode::GetString(a).text);
            e->append_attribute(doc.allocate_attribute(an, av, anSize, avSize));
        }
    }
    for (auto& c : node.children)
        AppendXMLElement(*c, e, doc);
}

} // namespace

bool XNode::ParseXML(char* text) {
    Clear(true);
    if (!text)
        text = const_cast<char*>("");
    if (static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF)
        text += 3;
    std::string error;
    // A document nests at most kMaxNesting levels below its root "korvane" when that is
    // its only element, as every document this system prints is; any other document at
    // most kMaxNesting levels. So what was read prints (under that root) to a document
    // that reads again.
    if (XmlNestsDeeperThan(text, kMaxNesting + 1)) {
        error = "nesting deeper than " + std::to_string(kMaxNesting) + " levels";
    } else {
        try {
            // The document and its memory pool live for this call only.
            auto doc = std::make_unique<xml::xml_document<>>();
            doc->parse<0>(text);
            const auto isElement = [](const xml::xml_node<>* n) {
                return n->type() == xml::node_element && n->name_size() > 0;
            };
            int elements = 0;
            const xml::xml_node<>* top = nullptr;
            for (const xml::xml_node<>* n = doc->first_node(); n; n = n->next_sibling())
                if (isElement(n))
                    ++elements, top = n;
            const bool rooted =
                elements == 1 && UpToNul(top->name(), top->name_size()) == kDocumentRoot;
            for (const xml::xml_node<>* n = doc->first_node(); n; n = n->next_sibling())
                if (isElement(n))
                    ReadXMLElement(*this, n, 1, kMaxNesting + (rooted ? 1 : 0));
            return true;
        } catch (const xml::parse_error& e) {
            error = e.what();
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
    }
    Clear(true);
    YQ_LOG_ERROR("Failed to parse XML file: {}", error);
    return false;
}

bool XNode::LoadXMLFile(std::string_view fileName) {
    std::string text;
    if (!ReadFileText(fileName, text))
        return false;
    return LoadXMLFileStr(text, fileName);
}

bool XNode::LoadXMLFileStr(std::string_view text, std::string_view fileName) {
    std::string copy;
    if (text.empty()) {
        if (!ReadFileText(fileName, copy))
            return false;
    } else {
        copy.assign(text);
    }
    if (!ParseXML(copy.data())) {
        YQ_LOG_ERROR("Failed to parse XML file: {}", PathText(fileName));
        return false;
    }
    return true;
}

bool XNode::LoadJSONFileStr(std::string_view text, std::string_view fileName) {
    Clear(true);
    try {
        std::string fileText;
        if (text.empty()) {
            if (!ReadFileText(fileName, fileText))
                return LogErrorParts("Failed to load JSON file: ", fileName);
            text = fileText;
        }
        rapidjson::Document doc;
        // Iterative parsing: nesting costs heap, not stack.
        doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
        if (doc.HasParseError())
            return LogErrorParts("Failed to parse JSON file: ", fileName);
        ReadJSONValue(*this, doc, 1);
        return true;
    } catch (const std::exception& e) {
        Clear(true);
        return LogErrorParts("Failed to load JSON file: ", fileName, " - ", e.what());
    }
}

namespace {

// The document that saving a node writes: the declaration, the root element "korvane"
// (with the type name, when one is given) and the node or its children below it.
std::unique_ptr<xml::xml_document<>> BuildXMLDocument(XNode& node, std::string_view typeName) {
    auto doc = std::make_unique<xml::xml_document<>>();
    xml::xml_node<>* decl = doc->allocate_node(xml::node_declaration);
    decl->append_attribute(doc->allocate_attribute("version", "1.0"));
    decl->append_attribute(doc->allocate_attribute("encoding", "utf-8"));
    doc->append_node(decl);
    xml::xml_node<>* root = doc->allocate_node(xml::node_element, kDocumentRoot.data(), nullptr, kDocumentRoot.size());
    doc->append_node(root);
    if (!typeName.empty())
        root->append_attribute(doc->allocate_attribute(
            "type", doc->allocate_string(std::string(typeName).c_str(), typeName.size() + 1), 4,
            typeName.size()));
    // A document read whole holds its root already: it is printed as that root, not
    // under a second one (its "type" is the one given, when one is).
    XNode* own = node.name.empty() && node.children.size() == 1 && node.children[0]->name == kDocumentRoot
                      ? node.children[0].get()
                      : nullptr;
    if (own) {
        if (own->attributes)
            for (auto& [k, a] : *own->attributes) {
                if (!typeName.empty() && k == "type")
                    continue;
                const auto [an, anSize] = PoolText(*doc, k);
                const auto [av, avSize] = PoolText(*doc, XNode::GetString(a).text);
                root->append_attribute(doc->allocate_attribute(an, av, anSize, avSize));
            }
        const auto [text, textSize] = PoolText(*doc, XNode::GetString(own->value).text);
        root->value(text, textSize);
        for (auto& c : own->children)
            AppendXMLElement(*c, root, *doc);
    } else if (!node.name.empty()) {
        AppendXMLElement(node, root, *doc);
    } else {
        for (auto& c : node.children)
            AppendXMLElement(*c, root, *doc);
    }
    return doc;
}

std::string PrintXML(const xml::xml_document<>& doc) {
    std::string out;
    xml::print(std::back_inserter(out), doc, 0);
    return out;
}

} // namespace

std::string XNode::ToXMLString(std::string_view typeName) { return PrintXML(*BuildXMLDocument(*this, typeName)); }

namespace {

// A whole document replaces the file through a temporary beside it: a reader never
// sees half of it. The folder is made when missing, as for every file written whole.
bool ReplaceDocument(const std::string& file, const std::string& text) {
    const FilePath folder = FilePath(std::filesystem::path(file)).GetParent();
    if (!folder.IsEmpty() && !FileSystem::IsDirectory(folder))
        FileSystem::CreateDir(folder);
    return FileSystem::ReplaceFile(file, text);
}

} // namespace

bool XNode::SaveXMLFile(std::string_view path, std::string_view typeName) {
    return ReplaceDocument(std::string(path), ToXMLString(typeName));
}

bool XNode::SaveXMLFileIfChanged(std::string_view path, std::string_view typeName) {
    const std::string text = ToXMLString(typeName);
    const std::string file(path);
    std::string current;
    if (FileStream::ReadTextFile(FilePath(std::filesystem::path(file)), current) && current == text)
        return false; // already holds the document: left alone
    return ReplaceDocument(file, text);
}

std::string& XNode::SaveJSONStr(std::string& out, bool pretty) {
    rapidjson::Document doc;
    if (value.kind == Array)
        doc.SetArray();
    else
        doc.SetObject();
    for (auto& c : children)
        ToJSONValue(*c, doc, doc.GetAllocator());
    rapidjson::StringBuffer buffer;
    if (pretty) {
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        doc.Accept(writer);
    } else {
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        doc.Accept(writer);
    }
    out.assign(buffer.GetString(), buffer.GetSize());
    return out;
}

} // namespace yq
