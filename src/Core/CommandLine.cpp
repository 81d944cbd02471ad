#include "Core/CommandLine.h"

#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"
#include "Core/Thread/LogControl.h"
#include "Core/YQType.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <sstream>
#include <system_error>
#include <type_traits>

namespace yq {

namespace {

bool IsSpace(char c) { return CommandLine::IsWhiteSpace(c); }
// ASCII only: bytes of 0x80 and above are neither letters nor digits.
bool IsAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool IsQuote(char c) { return c == '"' || c == '\''; }

// The operations the parse warnings belong to: the constructor parses, and reading
// quoted text is its own step. The helpers below are no operations of their own, so a
// line names the operation, not the helper that wrote it.
constexpr const char* kParsing = "yq::CommandLine::CommandLine";
constexpr const char* kReadingQuotedText = "yq::CommandLine::ReadQuotedText";

template <typename... Args>
void WarnAt(const char* operation, int line, fmt::format_string<Args...> f, Args&&... args) {
    (yqlogwarn)(fmt::format(f, std::forward<Args>(args)...), __FILE__, line, operation);
}

// Cursor over the command-line text; the text ends at its first zero byte.
struct Cursor {
    std::string_view text;
    std::size_t pos = 0;

    bool AtEnd() const { return pos >= text.size(); }
    char Peek() const { return AtEnd() ? '\0' : text[pos]; }
    void SkipSpace() {
        while (!AtEnd() && IsSpace(text[pos])) ++pos;
    }
    std::string ReadWord() {
        const std::size_t start = pos;
        while (!AtEnd() && !IsSpace(text[pos])) ++pos;
        return std::string(text.substr(start, pos - start));
    }
};

// Reads quoted text; the opening quote has been skipped. False (and a warning) when
// the text ends before the closing quote or inside an escape.
bool ReadQuotedText(Cursor& c, char quote, std::string& out) {
    out.clear();
    for (;;) {
        if (c.AtEnd()) {
            WarnAt(kReadingQuotedText, __LINE__, "[CommandLine]: Quoted option value not terminated with {}", quote);
            return false;
        }
        const char ch = c.text[c.pos];
        if (ch == quote) {
            ++c.pos;
            return true;
        }
        if (ch == '\\') {
            if (c.pos + 1 >= c.text.size()) {
                WarnAt(kReadingQuotedText, __LINE__, "[CommandLine]: Unterminated escape sequence");
                ++c.pos;
                return false;
            }
            const char next = c.text[c.pos + 1];
            if (next == quote || next == '\\') {
                out.push_back(next);
            } else {
                WarnAt(kReadingQuotedText, __LINE__, "[CommandLine]: Unrecognized escape sequence \\{}", next);
                out.push_back('\\');
                out.push_back(next);
            }
            c.pos += 2;
            continue;
        }
        out.push_back(ch);
        ++c.pos;
    }
}

// UTF-8 text to a path; text that is not valid UTF-8 is taken byte for byte, which is
// what a Linux path is.
FilePath PathFromText(std::string_view text) {
    try {
        return FilePath::FromUtf8(text);
    } catch (const std::system_error&) {
        return FilePath(std::filesystem::path(std::string(text.substr(0, text.find('\0')))));
    }
}

// The number rule: the whole value must convert, without a range error.
template <typename T, typename Conv>
bool ConvertWhole(const std::string& s, T& out, Conv conv) {
    if (s.empty()) return false;
    const char* begin = s.c_str();
    char* end = nullptr;
    errno = 0;
    const T v = conv(begin, &end);
    if (end == begin || errno == ERANGE) return false;
    if (end != begin + s.size()) return false;
    out = v;
    return true;
}

std::atomic<const CommandLine*> g_processWide{nullptr};

} // namespace

CommandLine::CommandLine(std::string text, std::string_view executablePath)
    : executablePath_(PathFromText(executablePath)), text_(std::move(text)) {
    Parse();
}

CommandLine::CommandLine(const CommandLine& other)
    : executablePath_(other.executablePath_), options_(other.options_), words_(other.words_), text_(other.text_) {
    std::lock_guard lock(other.reads_->mutex);
    reads_->read = other.reads_->read;
    reads_->warned = other.reads_->warned;
}

CommandLine& CommandLine::operator=(const CommandLine& other) {
    if (this == &other)
        return *this;
    executablePath_ = other.executablePath_;
    options_ = other.options_;
    words_ = other.words_;
    text_ = other.text_;
    std::scoped_lock lock(reads_->mutex, other.reads_->mutex);
    reads_->read = other.reads_->read;
    reads_->warned = other.reads_->warned;
    return *this;
}

CommandLine::~CommandLine() = default;

std::vector<std::string> CommandLine::GetUnreadOptions() const {
    std::vector<std::string> out;
    std::lock_guard lock(reads_->mutex);
    for (const auto& entry : options_)
        if (!reads_->read.contains(entry.first))
            out.push_back(entry.first);
    std::sort(out.begin(), out.end());
    return out;
}

bool CommandLine::ReportUnreadable(std::string_view name, const std::string& value, std::string_view what,
                                   const std::string& defaultText) const {
    if (value.empty())
        return false; // written as a bare flag: the default is what was meant
    {
        std::lock_guard lock(reads_->mutex);
        if (!reads_->warned.insert(FoldName(name)).second)
            return false;
    }
    // The value itself is not repeated: option values can carry tokens. The user who
    // misspelt it reads this at the terminal too.
    const Logging::TerminalWarnings toTerminal;
    yqlogwarn(fmt::format("Option '{}' has a value that cannot be read as {}; using the default {}", name, what,
                          defaultText));
    return true;
}

template <class T>
T CommandLine::Unreadable(std::string_view name, const std::string& value, const T& def) const {
    ReportUnreadable(name, value, std::is_floating_point_v<T> ? "a number" : "a whole number", fmt::format("{}", def));
    return def;
}

std::string CommandLine::FoldName(std::string_view name) {
    std::string key(name);
    for (char& ch : key)
        if (ch == '-') ch = '_';
    return key;
}

void CommandLine::Parse() {
    Cursor c;
    c.text = std::string_view(text_.c_str()); // stops at the first zero byte

    // 1. Positional words, up to the first word that starts with '-'.
    for (;;) {
        c.SkipSpace();
        if (c.AtEnd()) return;
        const char ch = c.Peek();
        if (ch == '-') break;
        if (IsQuote(ch)) {
            ++c.pos;
            std::string word;
            // A failed quoted word always ran to the end of the text: parsing is over.
            if (!ReadQuotedText(c, ch, word)) return;
            words_.push_back(std::move(word));
            continue;
        }
        words_.push_back(c.ReadWord());
    }

    // 2. Options.
    for (;;) {
        // 2.1 Stray bytes up to the next '-' are skipped silently.
        while (!c.AtEnd() && c.Peek() != '-') ++c.pos;
        if (c.AtEnd()) return;

        // 2.2 One or two dashes.
        ++c.pos;
        bool twoDashes = false;
        if (c.Peek() == '-' && !c.AtEnd()) {
            ++c.pos;
            twoDashes = true;
        }

        // 2.3 The name starts with a letter, a digit or '_'.
        const char first = c.Peek();
        if (c.AtEnd() || !(IsAlnum(first) || first == '_')) {
            WarnAt(kParsing, __LINE__, "[CommandLine]: Invalid option {}", twoDashes ? "--" : "-");
            continue;
        }

        // 2.4 The name runs over letters, digits, '_' and '-'.
        std::string name;
        while (!c.AtEnd()) {
            const char n = c.Peek();
            if (IsAlnum(n) || n == '_') name.push_back(n);
            else if (n == '-') name.push_back('_');
            else break;
            ++c.pos;
        }

        // 2.5 The value, decided by the byte after the name.
        std::string value;
        bool store = true;
        if (c.AtEnd()) {
            // option at the end of the text: empty value
        } else if (const char n = c.Peek(); n == '=') {
            ++c.pos;
            const char v = c.Peek();
            if (c.AtEnd() || IsSpace(v)) {
                WarnAt(kParsing, __LINE__, "[CommandLine]: Option {} is missing value", name);
            } else if (IsQuote(v)) {
                ++c.pos;
                store = ReadQuotedText(c, v, value);
            } else {
                value = c.ReadWord();
            }
        } else if (IsQuote(n)) {
            ++c.pos;
            store = ReadQuotedText(c, n, value);
        } else if (IsSpace(n)) {
            c.SkipSpace();
            const char v = c.Peek();
            if (c.AtEnd() || v == '-') {
                // flag without a value; a '-' begins the next option
            } else if (IsQuote(v)) {
                ++c.pos;
                store = ReadQuotedText(c, v, value);
            } else {
                value = c.ReadWord();
            }
        } else {
            WarnAt(kParsing, __LINE__, "[CommandLine]: Invalid option {}", name);
            continue;
        }

        // 2.6 The last occurrence wins; a failed quoted value keeps the earlier one.
        if (store) options_[std::move(name)] = std::move(value);
    }
}

const std::string* CommandLine::GetOption(std::string_view name) const {
    std::string key = FoldName(name);
    const auto it = options_.find(key);
    if (it == options_.end())
        return nullptr;
    std::lock_guard lock(reads_->mutex);
    reads_->read.insert(std::move(key));
    return &it->second;
}

std::string CommandLine::GetOptionString(std::string_view name, const std::string& def) const {
    const std::string* v = GetOption(name);
    return v ? *v : def;
}

FilePath CommandLine::GetOptionString(std::string_view name, const FilePath& def) const {
    const std::string* v = GetOption(name);
    return v ? PathFromText(*v) : def;
}

std::int32_t CommandLine::GetOptionInt(std::string_view name, std::int32_t def) const {
    const std::string* v = GetOption(name);
    if (!v)
        return def;
    long long r = 0;
    if (!ConvertWhole(*v, r, [](const char* b, char** e) { return std::strtoll(b, e, 10); }))
        return Unreadable(name, *v, def);
    if (r < std::numeric_limits<std::int32_t>::min() || r > std::numeric_limits<std::int32_t>::max())
        return Unreadable(name, *v, def);
    return static_cast<std::int32_t>(r);
}

std::uint32_t CommandLine::GetOptionUInt(std::string_view name, std::uint32_t def) const {
    const std::string* v = GetOption(name);
    if (!v) return def;
    // A 32-bit unsigned conversion: the magnitude must fit 32 bits; a leading '-'
    // wraps it (minus one gives the largest value).
    const std::string& s = *v;
    std::size_t i = 0;
    while (i < s.size() && IsSpace(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return Unreadable(name, s, def);
    unsigned long long mag = 0;
    const std::string digits = s.substr(i);
    if (!ConvertWhole(digits, mag, [](const char* b, char** e) { return std::strtoull(b, e, 10); }))
        return Unreadable(name, s, def);
    if (mag > std::numeric_limits<std::uint32_t>::max()) return Unreadable(name, s, def);
    const auto m32 = static_cast<std::uint32_t>(mag);
    return negative ? static_cast<std::uint32_t>(0u - m32) : m32;
}

std::int64_t CommandLine::GetOptionInt64(std::string_view name, std::int64_t def) const {
    const std::string* v = GetOption(name);
    if (!v)
        return def;
    long long r = 0;
    if (!ConvertWhole(*v, r, [](const char* b, char** e) { return std::strtoll(b, e, 10); }))
        return Unreadable(name, *v, def);
    return static_cast<std::int64_t>(r);
}

std::uint64_t CommandLine::GetOptionUInt64(std::string_view name, std::uint64_t def) const {
    const std::string* v = GetOption(name);
    if (!v)
        return def;
    unsigned long long r = 0;
    if (!ConvertWhole(*v, r, [](const char* b, char** e) { return std::strtoull(b, e, 10); }))
        return Unreadable(name, *v, def);
    return static_cast<std::uint64_t>(r);
}

float CommandLine::GetOptionFloat(std::string_view name, float def) const {
    const std::string* v = GetOption(name);
    if (!v)
        return def;
    float r = 0;
    if (!ConvertWhole(*v, r, [](const char* b, char** e) { return std::strtof(b, e); }))
        return Unreadable(name, *v, def);
    return r;
}

double CommandLine::GetOptionDouble(std::string_view name, double def) const {
    const std::string* v = GetOption(name);
    if (!v)
        return def;
    double r = 0;
    if (!ConvertWhole(*v, r, [](const char* b, char** e) { return std::strtod(b, e); }))
        return Unreadable(name, *v, def);
    return r;
}

bool CommandLine::GetOptionBool(std::string_view name, bool def) const {
    const std::string* v = GetOption(name);
    if (!v) return def;
    if (*v == "0") return false;
    std::string lower = *v;
    for (char& ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return !(lower == "false" || lower == "no");
}

TVector2<float> CommandLine::GetOptionVec2(std::string_view name, const TVector2<float>& def) const {
    const std::string* v = GetOption(name);
    float a = 0, b = 0;
    if (v && std::sscanf(v->c_str(), "%f,%f", &a, &b) == 2) return TVector2<float>(a, b);
    if (v) ReportUnreadable(name, *v, "two numbers", fmt::format("{},{}", def.x, def.y));
    return def;
}

TVector3<float> CommandLine::GetOptionVec3(std::string_view name, const TVector3<float>& def) const {
    const std::string* v = GetOption(name);
    float a = 0, b = 0, c = 0;
    if (v && std::sscanf(v->c_str(), "%f,%f,%f", &a, &b, &c) == 3) return TVector3<float>(a, b, c);
    if (v) ReportUnreadable(name, *v, "three numbers", fmt::format("{},{},{}", def.x, def.y, def.z));
    return def;
}

TVector4<float> CommandLine::GetOptionVec4(std::string_view name, const TVector4<float>& def) const {
    const std::string* v = GetOption(name);
    float a = 0, b = 0, c = 0, d = 0;
    if (v && std::sscanf(v->c_str(), "%f,%f,%f,%f", &a, &b, &c, &d) == 4) return TVector4<float>(a, b, c, d);
    if (v) ReportUnreadable(name, *v, "four numbers", fmt::format("{},{},{},{}", def.x, def.y, def.z, def.w));
    return def;
}

void CommandLine::SetProcessWide(const CommandLine* commandLine) {
    g_processWide.store(commandLine, std::memory_order_release);
}

const CommandLine& CommandLine::ProcessWide() {
    static const CommandLine empty;
    const CommandLine* p = g_processWide.load(std::memory_order_acquire);
    return p ? *p : empty;
}

std::ostream& operator<<(std::ostream& os, const CommandLine& commandLine) {
    for (const auto& [name, value] : commandLine.GetOptions())
        os << "{ \"" << name << "\", \"" << value << "\" }\n";
    return os;
}

std::string ToString(const CommandLine& commandLine) {
    std::ostringstream os;
    os << commandLine;
    return os.str();
}

} // namespace yq
