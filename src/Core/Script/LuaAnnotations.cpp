#include "Core/Script/LuaAnnotations.h"

#include "Core/Script/LuaBindCore.h"
#include "Core/YQType.h"

#include <fmt/format.h>
#include <lua.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace yq {

namespace {

// Lines of code (stubs, enum tables) are wrapped below this width; comment lines carry
// the texts whole (the file turns luacheck's comment line check off).
constexpr std::size_t kCodeWidth = 120;

// The file's text while it is written: most appends are a few bytes, so they are copied
// into room kept ahead of the text, without the library string's checks and calls per
// append. The room grows by doubling.
class TextOut {
public:
    explicit TextOut(std::size_t room) { Grow(room); }

    // Inline at every call, so that a literal's copy is a few moves of known size.
    [[gnu::always_inline]] TextOut& operator+=(std::string_view s) {
        if (s.size() > room_) [[unlikely]]
            Grow(s.size());
        char* to = text_.data() + used_;
        const char* from = s.data();
        const std::size_t n = s.size();
        // Most pieces are names, types and short words: copied as two words that may
        // overlap, within the piece, instead of a library call.
        if (n >= 8 && n <= 16) {
            std::uint64_t head, tail;
            std::memcpy(&head, from, 8);
            std::memcpy(&tail, from + n - 8, 8);
            std::memcpy(to, &head, 8);
            std::memcpy(to + n - 8, &tail, 8);
        } else if (n >= 4 && n < 8) {
            std::uint32_t head, tail;
            std::memcpy(&head, from, 4);
            std::memcpy(&tail, from + n - 4, 4);
            std::memcpy(to, &head, 4);
            std::memcpy(to + n - 4, &tail, 4);
        } else if (n < 4) {
            for (std::size_t i = 0; i < n; ++i)
                to[i] = from[i];
        } else {
            std::memcpy(to, from, n);
        }
        used_ += s.size();
        room_ -= s.size();
        return *this;
    }
    [[gnu::always_inline]] TextOut& operator+=(char c) {
        if (room_ == 0) [[unlikely]]
            Grow(1);
        text_[used_++] = c;
        --room_;
        return *this;
    }
    std::size_t size() const { return used_; }
    // The text written so far, without its trailing blank lines.
    std::string TakeTrimmed() {
        while (used_ >= 2 && text_[used_ - 1] == '\n' && text_[used_ - 2] == '\n')
            --used_;
        text_.resize(used_);
        return std::move(text_);
    }

private:
    [[gnu::noinline]] void Grow(std::size_t need) {
        const std::size_t size = std::max(text_.size() * 2, used_ + need);
        // The bytes past `used_` are written before they are read (or cut off at the end).
        text_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
        room_ = size - used_;
    }

    std::string text_;
    std::size_t used_ = 0;
    std::size_t room_ = 0;
};

bool IsKeyword(std::string_view s) {
    // Every keyword is 2 to 8 lower-case letters: most names leave at the first test.
    if (s.size() < 2 || s.size() > 8 || s[0] < 'a' || s[0] > 'w')
        return false;
    switch (s.size()) {
    case 2:
        return s == "do" || s == "if" || s == "in" || s == "or";
    case 3:
        return s == "and" || s == "end" || s == "for" || s == "nil" || s == "not";
    case 4:
        return s == "else" || s == "goto" || s == "then" || s == "true";
    case 5:
        return s == "break" || s == "false" || s == "local" || s == "until" || s == "while";
    case 6:
        return s == "elseif" || s == "repeat" || s == "return";
    default:
        return s == "function";
    }
}

// ASCII only: Lua names take no other letters.
bool IsIdentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsIdentifier(std::string_view s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9'))
        return false;
    return std::all_of(s.begin(), s.end(), IsIdentChar) && !IsKeyword(s);
}

// A Lua string literal holding `s` exactly.
std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            out += {'\\', c};
        else if (u < 0x20 || u == 0x7F)
            out += fmt::format("\\{:03d}", u);
        else
            out += c;
    }
    return out + "\"";
}

// A name as Lua reads it after `prefix`: the name itself when it is an identifier,
// else prefix["name"] (or ["name"] with no prefix).
std::string NameExpr(const std::string& name, const char* prefix) {
    if (IsIdentifier(name))
        return name;
    std::string e = prefix;
    e += '[';
    e += Quote(name);
    e += ']';
    return e;
}

// How a global is written: its name, or _G["name"].
std::string GlobalExpr(const std::string& name) { return NameExpr(name, "_G"); }

// A key in a table constructor or a field tag: the name, or ["name"].
std::string KeyExpr(const std::string& name) { return NameExpr(name, ""); }

// Whether a description holds a line break ("\n" or "\r"): kept in the split, so that
// the writer copies most descriptions whole without looking for one.
bool HasLineBreak(const std::string& text) {
    return std::memchr(text.data(), '\n', text.size()) != nullptr ||
           std::memchr(text.data(), '\r', text.size()) != nullptr;
}

// Appends a description on one line (for tags that end with their text); `breaks`:
// HasLineBreak(text).
void AppendOneLine(TextOut& out, const std::string& text, bool breaks) {
    if (!breaks) {
        out += text;
        return;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
    }
}

// A description as doc comment lines, one per line of the text; `breaks`:
// HasLineBreak(text).
void AppendTextLines(TextOut& out, const std::string& text, bool breaks) {
    if (text.empty())
        return;
    if (!breaks) {
        out += "--- ";
        out += text;
        out += '\n';
        return;
    }
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty()) {
            out += "---\n";
        } else {
            out += "--- ";
            out += line;
            out += '\n';
        }
        start = end + 1;
    }
}

const char* Alias(std::string_view word) {
    if (word == "float" || word == "double")
        return "number";
    if (word == "int")
        return "integer";
    if (word == "bool")
        return "boolean";
    return nullptr;
}

// Rewrites the C-style names of a type expression to Lua's, wherever they stand as a
// type: union members, array and optional forms, generic arguments and the parameter and
// return types of function types. Names of function parameters and table fields (a word
// followed by ':' inside brackets) and quoted literals stay as written.
std::string NormalizeTypeExpr(std::string_view t);

// The same in place; most types name no C-style type and are left without a copy.
void NormalizeTypeInPlace(std::string& t) {
    for (std::size_t i = 0; i < t.size();) {
        if (!IsIdentChar(t[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < t.size() && IsIdentChar(t[end]))
            ++end;
        if (Alias(std::string_view(t).substr(i, end - i)) != nullptr) {
            t = NormalizeTypeExpr(t);
            return;
        }
        i = end;
    }
}

std::string NormalizeTypeExpr(std::string_view t) {
    std::string out;
    out.reserve(t.size() + 8);
    int depth = 0;
    std::size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (c == '"' || c == '\'') {
            std::size_t end = t.find(c, i + 1);
            end = end == std::string_view::npos ? t.size() : end + 1;
            out.append(t.substr(i, end - i));
            i = end;
            continue;
        }
        if (IsIdentChar(c)) {
            std::size_t end = i;
            while (end < t.size() && IsIdentChar(t[end]))
                ++end;
            std::string_view word = t.substr(i, end - i);
            std::size_t next = end;
            while (next < t.size() && (t[next] == ' ' || t[next] == '?'))
                ++next;
            const bool isName = depth > 0 && next < t.size() && t[next] == ':';
            const char* alias = isName ? nullptr : Alias(word);
            out.append(alias != nullptr ? std::string_view(alias) : word);
            i = end;
            continue;
        }
        if (c == '(' || c == '{')
            ++depth;
        else if ((c == ')' || c == '}') && depth > 0)
            --depth;
        out += c;
        ++i;
    }
    return out;
}

// The names a stub and its tags give the parameters: valid, unique Lua names ("end_" for
// "end", "..." only last, "self_" beside a method's own self).
std::vector<std::string> ParamNames(const std::vector<LuaDocNamedType>& params, bool method) {
    std::vector<std::string> names;
    names.reserve(params.size());
    // Few names per function: a linear look is cheaper than a set.
    auto used = [&](const std::string& n) {
        return (method && n == "self") || std::find(names.begin(), names.end(), n) != names.end();
    };
    for (std::size_t i = 0; i < params.size(); ++i) {
        std::string n = params[i].name;
        if (n == "..." && i + 1 == params.size()) {
            names.push_back(n);
            continue;
        }
        if (n.empty()) {
            n = "arg";
            n += std::to_string(i + 1);
        } else if (!IsIdentifier(n)) {
            if (IsKeyword(n)) {
                n += '_';
            } else {
                for (char& ch : n)
                    if (!IsIdentChar(ch))
                        ch = '_';
                if (n[0] >= '0' && n[0] <= '9')
                    n.insert(0, "_");
            }
        }
        while (used(n))
            n += '_';
        names.push_back(std::move(n));
    }
    return names;
}

// The names of the function's parameters in its stub and tags.
const std::vector<std::string>& ParamNamesOf(const LuaDocFunctionSplit& f, bool method) {
    return method ? f.methodNames : f.staticNames;
}

std::array<std::uint64_t, 4> RevisionsOf(const LuaDocClass& rec) {
    return {rec.properties.Revision(), rec.constructors.Revision(), rec.operators.Revision(),
            rec.functions.Revision()};
}

// Splits every definition of `rec` in the writer's order (properties, then constructors,
// operators and functions, each function's parameters before its returns) and names its
// types as Lua does. Loud: a bad definition logs its rule's line and throws, as the
// parsers do. Quiet: null for a bad definition, nothing logged.
template <bool Quiet>
std::shared_ptr<LuaDocSplit> SplitRecord(const LuaDocClass& rec) {
    auto split = std::make_shared<LuaDocSplit>();
    split->revisions = RevisionsOf(rec);
    split->properties.reserve(rec.properties.size());
    for (const LuaDocClass::PropertyDef& p : rec.properties) {
        LuaDocProperty prop;
        if constexpr (Quiet) {
            if (!LuaDocClass::TryParseProperty(p, prop))
                return nullptr;
        } else {
            prop = rec.ParseProperty(p);
        }
        NormalizeTypeInPlace(prop.type);
        split->propertyKeys.push_back(KeyExpr(prop.name));
        split->propertyTextBreaks.push_back(HasLineBreak(p.second));
        split->properties.push_back(std::move(prop));
    }
    auto one = [&](const std::string& def, bool isReturn, std::vector<LuaDocNamedType>& out) {
        LuaDocNamedType t;
        if constexpr (Quiet) {
            if (!(isReturn ? LuaDocClass::TryParseReturn(def, t) : LuaDocClass::TryParseParameter(def, t)))
                return false;
        } else {
            t = isReturn ? rec.ParseReturn(def) : rec.ParseParameter(def);
        }
        NormalizeTypeInPlace(t.type);
        out.push_back(std::move(t));
        return true;
    };
    auto list = [&](const std::vector<LuaDocFunction>& fns, std::vector<LuaDocFunctionSplit>& out) {
        out.reserve(fns.size());
        for (const LuaDocFunction& f : fns) {
            LuaDocFunctionSplit& fs = out.emplace_back();
            fs.params.reserve(f.params.size());
            for (const std::string& def : f.params)
                if (!one(def, false, fs.params))
                    return false;
            // A last parameter of the type "..." is the vararg, which the annotation form
            // writes as the parameter "..." (its values of any type).
            if (!fs.params.empty() && fs.params.back().type == "...")
                fs.params.back() = {"...", "any"};
            fs.nameIsIdentifier = IsIdentifier(f.name);
            fs.descriptionBreaks = HasLineBreak(f.description);
            fs.methodNames = ParamNames(fs.params, true);
            fs.staticNames = ParamNames(fs.params, false);
            fs.returns.reserve(f.returns.size());
            for (const std::string& def : f.returns)
                if (!one(def, true, fs.returns))
                    return false;
        }
        return true;
    };
    if (!list(rec.constructors, split->constructors) || !list(rec.operators, split->operators) ||
        !list(rec.functions, split->functions))
        return nullptr;
    // Same-name entries are the forms of one function: one stub (at the first), with
    // overload lines for the others.
    std::unordered_map<std::string_view, std::size_t> firstOfName;
    firstOfName.reserve(rec.functions.size());
    for (std::size_t i = 0; i < rec.functions.size(); ++i) {
        const auto first = firstOfName.emplace(rec.functions[i].name, i).first;
        split->functions[first->second].group.push_back(i);
    }
    for (std::size_t i = 0; i < rec.functions.size(); ++i)
        if (!split->functions[i].group.empty())
            split->stubsByName.push_back(i);
    std::sort(split->stubsByName.begin(), split->stubsByName.end(),
              [&](std::size_t a, std::size_t b) { return rec.functions[a].name < rec.functions[b].name; });
    return split;
}

// Whether `split` was made from the record's lists as they are now. A list changes only
// through writers that give it a new revision, and a copy carries the revision with the
// items, so equal revisions mean the definitions it was made from.
bool SplitMatches(const LuaDocSplit& split, const LuaDocClass& rec) {
    return split.revisions == RevisionsOf(rec) && split.properties.size() == rec.properties.size() &&
           split.constructors.size() == rec.constructors.size() && split.operators.size() == rec.operators.size() &&
           split.functions.size() == rec.functions.size();
}

// "(a: T, b: U): R1, R2", the part of an overload line's "fun" type after its name.
void AppendFunTail(TextOut& out, const LuaDocFunctionSplit& f, bool method) {
    const std::vector<std::string>& names = ParamNamesOf(f, method);
    out += '(';
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += names[i];
        out += ": ";
        out += f.params[i].type;
    }
    out += ')';
    for (std::size_t i = 0; i < f.returns.size(); ++i) {
        out += i == 0 ? ": " : ", ";
        out += f.returns[i].type;
    }
}

// "fun(a: T, b: U): R1, R2" for overload lines.
void AppendFunType(TextOut& out, const LuaDocFunctionSplit& f, bool method) {
    out += "fun";
    AppendFunTail(out, f, method);
}

void AppendTagText(TextOut& out, const std::string& text, bool breaks) {
    if (text.empty())
        return;
    out += " # ";
    AppendOneLine(out, text, breaks);
}

// Ends a line of code whose head (from lineStart on) the caller has written: the
// arguments, broken after commas to stay below the width, then the tail.
void AppendWrapped(TextOut& out, std::size_t lineStart, const std::vector<std::string>& args,
                   std::string_view tail) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool last = i + 1 == args.size();
        if (i > 0) {
            if (out.size() - lineStart + 1 + args[i].size() + (last ? 0 : 1) > kCodeWidth) {
                out += '\n';
                lineStart = out.size();
                out += "    ";
            } else {
                out += ' ';
            }
        }
        out += args[i];
        if (!last)
            out += ',';
    }
    if (!args.empty() && out.size() - lineStart + tail.size() > kCodeWidth)
        out += '\n';
    out += tail;
    out += '\n';
}

// Metamethods the annotation form knows, by their operation name.
const char* OperatorName(std::string_view meta, std::size_t& operands) {
    static const struct {
        const char* meta;
        const char* op;
        std::size_t operands;
    } kOps[] = {{"__add", "add", 2},   {"__sub", "sub", 2},   {"__mul", "mul", 2},       {"__div", "div", 2},
                {"__mod", "mod", 2},   {"__pow", "pow", 2},   {"__idiv", "idiv", 2},     {"__band", "band", 2},
                {"__bor", "bor", 2},   {"__bxor", "bxor", 2}, {"__shl", "shl", 2},       {"__shr", "shr", 2},
                {"__concat", "concat", 2}, {"__unm", "unm", 1}, {"__bnot", "bnot", 1}, {"__len", "len", 1}};
    for (const auto& o : kOps)
        if (meta == o.meta) {
            operands = o.operands;
            return o.op;
        }
    return nullptr;
}

void WriteOperator(TextOut& out, const LuaDocClass& rec, const LuaDocFunction& entry,
                   const LuaDocFunctionSplit& f) {
    std::size_t operands = 0;
    const char* op = OperatorName(entry.name, operands);
    const bool tagged = op != nullptr && f.params.size() == operands && !f.params.empty() &&
                        f.params[0].type == rec.name && f.returns.size() <= 1;
    if (tagged) {
        out += "---@operator ";
        out += op;
        if (operands == 2) {
            out += '(';
            out += f.params[1].type;
            out += ')';
        }
        if (!f.returns.empty()) {
            out += ": ";
            out += f.returns[0].type;
        }
    } else {
        // Another operand order (number + Vec2) or a metamethod the tag cannot say.
        out += "-- operator ";
        out += entry.name;
        AppendFunTail(out, f, false);
    }
    if (entry.isDeprecated)
        out += " (deprecated)";
    AppendTagText(out, entry.description, f.descriptionBreaks);
    out += "\n";
}

const char* SideLine(const LuaDocClass& rec) {
    if (rec.onClient && rec.onServer)
        return "-- Available on client and server.\n";
    if (rec.onClient)
        return "-- Available on the client only.\n";
    if (rec.onServer)
        return "-- Available on the server only.\n";
    return "-- Available on neither side.\n";
}

// One stub for the entries `group` of `fns` (the first, and the others as overloads).
void WriteFunction(TextOut& out, const std::string& classExpr, const std::vector<LuaDocFunction>& fns,
                   const std::vector<LuaDocFunctionSplit>& parts, const std::vector<std::size_t>& group,
                   LuaFunctionForm form) {
    const bool method = form == LuaFunctionForm::Method;
    const LuaDocFunction& f = fns[group[0]];
    const LuaDocFunctionSplit& first = parts[group[0]];
    AppendTextLines(out, f.description, first.descriptionBreaks);
    // Further forms with a text of their own keep it, after a paragraph break.
    for (std::size_t i = 1; i < group.size(); ++i) {
        const std::string& d = fns[group[i]].description;
        bool seen = false;
        for (std::size_t j = 0; j < i && !seen; ++j)
            seen = fns[group[j]].description == d;
        if (!d.empty() && !seen) {
            out += "---\n";
            AppendTextLines(out, d, parts[group[i]].descriptionBreaks);
        }
    }
    const std::vector<std::string>& names = ParamNamesOf(first, method);
    for (std::size_t i = 0; i < first.params.size(); ++i) {
        out += "---@param ";
        out += names[i];
        out += ' ';
        out += first.params[i].type;
        out += '\n';
    }
    for (const LuaDocNamedType& r : first.returns) {
        out += "---@return ";
        out += r.type;
        if (r.named && !r.name.empty()) {
            out += ' ';
            out += r.name;
        }
        out += '\n';
    }
    bool allDeprecated = true;
    for (std::size_t i : group)
        allDeprecated = allDeprecated && fns[i].isDeprecated;
    for (std::size_t i = 1; i < group.size(); ++i) {
        out += "---@overload ";
        AppendFunType(out, parts[group[i]], method);
        if (fns[group[i]].isDeprecated && !allDeprecated)
            out += " # deprecated";
        out += "\n";
    }
    if (allDeprecated)
        out += "---@deprecated\n";
    const std::size_t lineStart = out.size();
    if (first.nameIsIdentifier && classExpr.find('[') == std::string::npos) {
        out += "function ";
        out += classExpr;
        out += method ? ':' : '.';
        out += f.name;
        out += '(';
        AppendWrapped(out, lineStart, names, ") end");
    } else {
        std::vector<std::string> args = names;
        if (method)
            args.insert(args.begin(), "self");
        out += classExpr;
        out += '[';
        out += Quote(f.name);
        out += "] = function(";
        AppendWrapped(out, lineStart, args, ") end");
    }
    out += "\n";
}

// The form of every stub of the record (at its first entry) from the class's forms: the
// stubs in name order walked beside the forms map, one comparison a step.
void StubForms(const LuaDocClass& rec, const LuaDocSplit& split, const LuaMemberForms::mapped_type* classForms,
               std::vector<LuaFunctionForm>& forms) {
    forms.assign(rec.functions.size(), LuaFunctionForm::Method);
    if (classForms == nullptr)
        return;
    auto at = classForms->begin();
    const auto end = classForms->end();
    for (std::size_t i : split.stubsByName) {
        const std::string& name = rec.functions[i].name;
        int order = -1;
        while (at != end && (order = at->first.compare(name)) < 0)
            ++at;
        if (at == end)
            return;
        if (order == 0)
            forms[i] = at->second;
    }
}

// The split a record is written from: its own when it still matches, else a fresh one.
// The file's one writer writes once a process from the splits its registration pass
// kept, so a split made here is not kept for a later write. A fresh split of a bad
// definition logs and throws as the parsers do.
std::shared_ptr<const LuaDocSplit> SplitToWrite(const LuaDocClass& rec) {
    if (rec.split != nullptr && SplitMatches(*rec.split, rec))
        return rec.split;
    return SplitRecord<false>(rec);
}

void WriteClass(TextOut& out, const LuaDocClass& rec, const LuaDocSplit& splitOfRec,
                const LuaMemberForms::mapped_type* classForms, std::vector<LuaFunctionForm>& forms) {
    // Every definition is split and checked before anything of the class is written.
    const LuaDocSplit* split = &splitOfRec;
    const std::vector<LuaDocProperty>& props = split->properties;

    const std::string expr = GlobalExpr(rec.name);
    out += SideLine(rec);
    if (rec.isDeprecated)
        out += "---@deprecated\n";
    out += "---@class ";
    out += rec.name;
    out += '\n';
    for (std::size_t i = 0; i < props.size(); ++i) {
        const LuaDocProperty& p = props[i];
        out += "---@field ";
        out += split->propertyKeys[i];
        out += ' ';
        out += p.type;
        if (p.readonly)
            out += " readonly";
        if (p.isDeprecated)
            out += " deprecated";
        if (!rec.properties[i].second.empty()) {
            out += ' ';
            AppendOneLine(out, rec.properties[i].second, split->propertyTextBreaks[i] != 0);
        }
        out += "\n";
    }
    for (std::size_t i = 0; i < rec.constructors.size(); ++i) {
        const LuaDocFunction& c = rec.constructors[i];
        out += "---@overload ";
        AppendFunType(out, split->constructors[i], false);
        if (c.isDeprecated)
            out += " # deprecated";
        AppendTagText(out, c.description, split->constructors[i].descriptionBreaks);
        out += "\n";
    }
    for (std::size_t i = 0; i < rec.operators.size(); ++i)
        WriteOperator(out, rec, rec.operators[i], split->operators[i]);
    out += expr;
    out += " = {}\n\n";

    StubForms(rec, *split, classForms, forms);
    for (std::size_t i = 0; i < rec.functions.size(); ++i) {
        const std::vector<std::size_t>& group = split->functions[i].group;
        if (group.empty())
            continue; // an overload of an earlier entry's stub
        WriteFunction(out, expr, rec.functions, split->functions, group, forms[i]);
    }
}

std::string IntLiteral(std::int64_t v) {
    // The lowest integer has no literal of its own: "-9223372036854775808" reads as a float.
    if (v == std::numeric_limits<std::int64_t>::min())
        return "math.mininteger";
    return std::to_string(v);
}

void WriteEnum(TextOut& out, const YQTypeInfo& info) {
    // Values in registration order; names of one value sorted, so that every build
    // writes the same text.
    std::unordered_map<std::int64_t, std::size_t> firstSeen;
    firstSeen.reserve(info.enumValues.size());
    for (std::size_t i = 0; i < info.enumValues.size(); ++i)
        firstSeen.emplace(info.enumValues[i], i);
    struct Entry {
        std::size_t rank;
        std::int64_t value;
        const std::string* name;
    };
    std::vector<Entry> entries;
    entries.reserve(info.enumByName.size());
    for (const auto& [n, v] : info.enumByName) {
        auto it = firstSeen.find(v);
        entries.push_back({it == firstSeen.end() ? info.enumValues.size() : it->second, v, &n});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        if (a.value != b.value)
            return a.value < b.value;
        return *a.name < *b.name;
    });
    out += "---@enum " + info.name + "\n";
    std::vector<std::string> fields;
    fields.reserve(entries.size());
    std::size_t width = 0;
    for (const Entry& e : entries) {
        fields.push_back(KeyExpr(*e.name) + " = " + IntLiteral(e.value));
        width += fields.back().size() + 2;
    }
    const std::string head = GlobalExpr(info.name) + " = {";
    if (head.size() + width + 2 <= kCodeWidth) {
        std::string line = head;
        for (std::size_t i = 0; i < fields.size(); ++i)
            line += (i == 0 ? " " : ", ") + fields[i];
        out += line + (fields.empty() ? "}\n\n" : " }\n\n");
    } else {
        out += head + "\n";
        for (const std::string& f : fields)
            out += "    " + f + ",\n";
        out += "}\n\n";
    }
}

bool SameFunction(const LuaDocFunction& a, const LuaDocFunction& b) {
    return a.name == b.name && a.params == b.params && a.returns == b.returns && a.description == b.description &&
           a.isDeprecated == b.isDeprecated;
}

// The first entry at which two lists differ, as "<kind> <n> (<name>)", or "" when equal.
template <class T, class Same, class Name>
std::string FirstDifference(const char* kind, const std::vector<T>& a, const std::vector<T>& b, Same same,
                            Name name) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (!same(a[i], b[i]))
            return fmt::format("{} {} ({})", kind, i + 1, name(a[i]));
    if (a.size() > n)
        return fmt::format("{} {} ({}), only in the client's record", kind, n + 1, name(a[n]));
    if (b.size() > n)
        return fmt::format("{} {} ({}), only in the server's record", kind, n + 1, name(b[n]));
    return {};
}

std::string FirstDifference(const LuaDocClass& a, const LuaDocClass& b) {
    if (a.onServer != b.onServer)
        return "the onServer flag";
    if (a.onClient != b.onClient)
        return "the onClient flag";
    if (a.isDeprecated != b.isDeprecated)
        return "the isDeprecated flag";
    auto fnName = [](const LuaDocFunction& f) { return f.name; };
    std::string d = FirstDifference(
        "property", a.properties.Items(), b.properties.Items(),
        [](const LuaDocClass::PropertyDef& x, const LuaDocClass::PropertyDef& y) { return x == y; },
        [](const LuaDocClass::PropertyDef& p) { return p.first; });
    if (d.empty())
        d = FirstDifference("function", a.functions.Items(), b.functions.Items(), SameFunction, fnName);
    if (d.empty())
        d = FirstDifference("constructor", a.constructors.Items(), b.constructors.Items(), SameFunction, fnName);
    if (d.empty())
        d = FirstDifference("operator", a.operators.Items(), b.operators.Items(), SameFunction, fnName);
    return d;
}

// The last record of each name, by name.
std::map<std::string, const LuaDocClass*> LastByName(const std::vector<LuaDocClass>& list) {
    std::map<std::string, const LuaDocClass*> m;
    for (const LuaDocClass& r : list)
        m[r.name] = &r;
    return m;
}

} // namespace

void CollectLuaMemberForms(lua_State* L, const std::vector<LuaDocClass>& records, LuaMemberForms& forms) {
    std::map<std::string, lua::BoundClass, std::less<>> classes;
    for (lua::BoundClass& c : lua::BoundClasses(L))
        classes.emplace(c.name, std::move(c));
    // The form of `fn` in class `name` or, as lookups do, in its bases (bounded: a
    // base chain is short, and a cycle must not loop).
    auto formOf = [&](const std::string& name, const std::string& fn, LuaFunctionForm& form) {
        std::vector<const lua::BoundClass*> pending;
        std::set<std::string> seen;
        if (auto it = classes.find(name); it != classes.end())
            pending.push_back(&it->second);
        while (!pending.empty() && seen.size() < 64) {
            const lua::BoundClass* c = pending.front();
            pending.erase(pending.begin());
            if (!seen.insert(c->name).second)
                continue;
            for (const auto& [n, isStatic] : c->functions)
                if (n == fn) {
                    form = isStatic ? LuaFunctionForm::Static : LuaFunctionForm::Method;
                    return true;
                }
            for (const std::string& b : c->bases)
                if (auto it = classes.find(b); it != classes.end())
                    pending.push_back(&it->second);
        }
        return false;
    };
    lua::EnsureStack(L, 4);
    for (const LuaDocClass& rec : records) {
        if (rec.functions.empty())
            continue;
        std::map<std::string, LuaFunctionForm, std::less<>> classForms;
        if (classes.count(rec.name) != 0) {
            for (const LuaDocFunction& f : rec.functions)
                if (LuaFunctionForm form; formOf(rec.name, f.name, form))
                    classForms[f.name] = form;
        } else {
            // A record of a global table that is no class (Time, Random): its functions
            // are called with '.'.
            lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
            lua_pushlstring(L, rec.name.data(), rec.name.size());
            if (lua_rawget(L, -2) == LUA_TTABLE) {
                for (const LuaDocFunction& f : rec.functions) {
                    lua_pushlstring(L, f.name.data(), f.name.size());
                    if (lua_rawget(L, -2) == LUA_TFUNCTION)
                        classForms[f.name] = LuaFunctionForm::Static;
                    lua_pop(L, 1);
                }
            }
            lua_pop(L, 2);
        }
        for (auto& [fn, form] : classForms)
            forms[rec.name][fn] = form;
    }
}

std::vector<LuaDocClass> MergeLuaDocRecords(const std::vector<LuaDocClass>& client,
                                            const std::vector<LuaDocClass>& server) {
    const auto c = LastByName(client);
    const auto s = LastByName(server);
    std::vector<LuaDocClass> out;
    out.reserve(c.size() + s.size());
    for (const auto& [name, rec] : c) {
        const auto other = s.find(name);
        if (other != s.end()) {
            const std::string d = FirstDifference(*rec, *other->second);
            if (!d.empty())
                throw std::runtime_error(
                    fmt::format("Lua API: class {} differs between the client's and the server's records at {}", name, d));
        }
        out.push_back(*rec);
    }
    for (const auto& [name, rec] : s)
        if (c.count(name) == 0)
            out.push_back(*rec);
    std::sort(out.begin(), out.end(), [](const LuaDocClass& a, const LuaDocClass& b) { return a.name < b.name; });
    return out;
}

std::shared_ptr<const LuaDocSplit> SplitLuaDocDefinitions(const LuaDocClass& rec) { return SplitRecord<true>(rec); }

std::string WriteLuaAnnotations(const std::vector<LuaDocClass>& records, const std::vector<std::uint16_t>& enumIds,
                                const LuaMemberForms& forms) {
    // The program's file averages about 5.3 KB a class: room for 8 KB a class takes it
    // without growing (a larger file grows once).
    TextOut out(records.size() * 8192);
    out += "---@meta\n"
           "-- The Lua API of the engine for script editors: generated, do not edit.\n"
           "-- Written at build time from the documentation records of every registered class.\n"
           "-- luacheck: no max comment line length\n"
           "\n"
           "---@alias keyCode string|integer\n"
           "\n";
    std::vector<const LuaDocClass*> sorted;
    sorted.reserve(records.size());
    for (const auto& [name, rec] : LastByName(records))
        sorted.push_back(rec);
    // Both are in name order: each class's forms are found walking beside it.
    std::vector<LuaFunctionForm> stubForms;
    auto classForms = forms.begin();
    for (const LuaDocClass* rec : sorted) {
        while (classForms != forms.end() && classForms->first < rec->name)
            ++classForms;
        const bool found = classForms != forms.end() && classForms->first == rec->name;
        const std::shared_ptr<const LuaDocSplit> split = SplitToWrite(*rec);
        WriteClass(out, *rec, *split, found ? &classForms->second : nullptr, stubForms);
    }

    std::map<std::string, const YQTypeInfo*> enums;
    for (std::uint16_t id : enumIds)
        if (const YQTypeInfo* info = YQTypeGetInfo(id); info != nullptr && !info->name.empty())
            enums.emplace(info->name, info);
    for (const auto& [name, info] : enums)
        WriteEnum(out, *info);
    return out.TakeTrimmed();
}

} // namespace yq
