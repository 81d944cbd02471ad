#include "Core/StringUtils.h"

#include <fmt/format.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <stdexcept>

namespace yq {

const std::string g_base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace StringUtils {
namespace {

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
int HexValue(unsigned char c) {
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string_view TrimTrailingSlashes(std::string_view s) {
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return s;
}

// The "C" locale, made once on first use (guarded by the static's initialisation).
locale_t CLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

[[noreturn]] void BadConversion() { throw std::range_error("bad conversion"); }

} // namespace

std::string PathJoin(std::string_view a, std::string_view b) {
    if (a.empty())
        return std::string(b);
    if (b.empty())
        return std::string(a);
    std::string r(a);
    if (r.back() != '/')
        r += '/';
    r += b;
    return r;
}

std::string GetDirectory(std::string_view path) {
    const size_t s = path.rfind('/');
    return s == std::string_view::npos ? std::string() : std::string(path.substr(0, s + 1));
}

std::string GetFileName(std::string_view path) {
    const size_t s = path.rfind('/');
    return std::string(s == std::string_view::npos ? path : path.substr(s + 1));
}

std::string GetExtension(std::string_view path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    std::string e(path.substr(dot + 1));
    for (char& c : e)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return e;
}

std::string GetFileNameWithoutExtension(std::string_view path) {
    const size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string RemoveExtension(std::string_view path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::string(path);
    return std::string(path.substr(0, dot));
}

bool StartsWithPath(std::string_view path, std::string_view base) {
    const std::string_view b = TrimTrailingSlashes(base);
    if (b.empty())
        return true;
    if (!path.starts_with(b))
        return false;
    return path.size() == b.size() || path[b.size()] == '/';
}

bool MakeRelativePath(std::string_view path, std::string_view base, std::string& out) {
    const std::string_view b = TrimTrailingSlashes(base);
    if (!path.starts_with(b))
        return false;
    if (path.size() == b.size()) {
        out.clear();
        return true;
    }
    if (path[b.size()] != '/')
        return false;
    out.assign(path.substr(b.size() + 1));
    return true;
}

void ToForwardSlashes(std::string& text) {
    for (char& c : text)
        if (c == '\\')
            c = '/';
}

std::string WideToUTF8(std::u16string_view wide) {
    std::string r;
    r.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
            r += static_cast<char>(0xF0 | (c >> 18));
            r += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            r += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x80) {
            r += static_cast<char>(c);
        } else if (c < 0x800) {
            r += static_cast<char>(0xC0 | (c >> 6));
            r += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            r += static_cast<char>(0xE0 | (c >> 12));
            r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            r += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return r;
}

std::u16string UTF8ToWide(std::string_view utf8) {
    const size_t nul = utf8.find('\0');
    if (nul != std::string_view::npos)
        utf8 = utf8.substr(0, nul);
    std::u16string r;
    r.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        int extra;
        uint64_t cp;
        if (lead < 0x80) {
            extra = 0;
            cp = lead;
        } else if (lead < 0xC0) {
            BadConversion(); // a continuation byte where a lead is expected
        } else if (lead < 0xE0) {
            extra = 1;
            cp = lead & 0x1F;
        } else if (lead < 0xF0) {
            extra = 2;
            cp = lead & 0x0F;
        } else if (lead < 0xF8) {
            extra = 3;
            cp = lead & 0x07;
        } else if (lead < 0xFC) {
            extra = 4;
            cp = lead & 0x03;
        } else {
            extra = 5;
            cp = lead & 0x01;
        }
        if (utf8.size() - i - 1 < static_cast<size_t>(extra))
            BadConversion();
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(utf8[i + k]);
            if ((c & 0xC0) != 0x80)
                BadConversion();
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp > 0x10FFFF)
            BadConversion();
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            r += static_cast<char16_t>(0xD800 + (cp >> 10));
            r += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            r += static_cast<char16_t>(cp);
        }
        i += 1 + extra;
    }
    return r;
}

std::string JsonEscape(std::string_view text, JsonControlNames names) {
    const bool letterBackspaceAndFormFeed = names == JsonControlNames::AllFive;
    std::string out;
    out.reserve(text.size() + 2);
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        switch (b) {
        case '\b':
            out += letterBackspaceAndFormFeed ? "\\b" : "\\u0008";
            break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f':
            out += letterBackspaceAndFormFeed ? "\\f" : "\\u000c";
            break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (b < 0x20)
                out += fmt::format("\\u{:04x}", b);
            else
                out += ch;
        }
    }
    return out;
}

std::string UrlEncode(std::string_view text) {
    static constexpr std::string_view kKept = "()[].,:_-+=/?#";
    static constexpr char kHex[] = "0123456789abcdef";
    std::string r;
    r.reserve(text.size() * 2);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsLetter(c) || IsDigit(c) || kKept.find(ch) != std::string_view::npos) {
            r += ch;
        } else {
            r += '%';
            r += kHex[c >> 4];
            r += kHex[c & 15];
        }
    }
    return r;
}

std::string UrlDecode(std::string_view text) {
    std::string r;
    r.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            r += text[i];
            continue;
        }
        if (i + 2 < text.size()) {
            const int hi = HexValue(static_cast<unsigned char>(text[i + 1]));
            const int lo = HexValue(static_cast<unsigned char>(text[i + 2]));
            if (hi >= 0 && lo >= 0) {
                r += static_cast<char>(hi * 16 + lo);
                i += 2;
            }
        }
        // A '%' without two hex digits after it is dropped.
    }
    return r;
}

std::vector<uint8_t> Base64Decode(std::string_view text) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int n = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '=' || !(IsLetter(c) || IsDigit(c) || ch == '+' || ch == '/'))
            break;
        acc = (acc << 6) | static_cast<uint32_t>(g_base64Alphabet.find(ch));
        if (++n == 4) {
            out.push_back(static_cast<uint8_t>(acc >> 16));
            out.push_back(static_cast<uint8_t>(acc >> 8));
            out.push_back(static_cast<uint8_t>(acc));
            acc = 0;
            n = 0;
        }
    }
    if (n == 3) {
        acc <<= 6;
        out.push_back(static_cast<uint8_t>(acc >> 16));
        out.push_back(static_cast<uint8_t>(acc >> 8));
    } else if (n == 2) {
        acc <<= 12;
        out.push_back(static_cast<uint8_t>(acc >> 16));
    }
    return out;
}

bool IsValidName(std::string_view name) {
    if (name.empty() || name.front() == ' ' || name.back() == ' ')
        return false;
    char prev = 0;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (!(IsLetter(c) || IsDigit(c) || ch == ' '))
            return false;
        if (ch == ' ' && prev == ' ')
            return false;
        prev = ch;
    }
    return true;
}

std::string MakeName(std::string_view text) {
    std::string kept;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsLetter(c) || IsDigit(c) || ch == ' ')
            kept += ch;
        else if (ch == '_')
            kept += ' ';
    }
    std::string r;
    for (const char ch : kept) {
        if (ch == ' ' && (r.empty() || r.back() == ' '))
            continue; // leading spaces and runs of spaces
        r += ch;
    }
    while (!r.empty() && r.back() == ' ')
        r.pop_back();
    return r.empty() ? std::string("New") : r;
}

std::string FormatGrouped(float value, uint8_t decimals) {
    std::string s = fmt::format("{:.{}f}", value, decimals);
    size_t p = s.find('.');
    if (p == std::string::npos)
        p = s.size();
    while (p > 3) {
        p -= 3;
        if (s[p - 1] == '-')
            break;
        s.insert(p, 1, ',');
    }
    return s;
}

std::vector<std::string> Split(std::string_view text, std::string_view separator, bool once) {
    std::vector<std::string> pieces;
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        if (at == std::string_view::npos)
            break;
        pieces.emplace_back(text.substr(start, at - start));
        start = at + separator.size();
        if (once)
            break;
    }
    pieces.emplace_back(text.substr(start));
    return pieces;
}

bool TryParseInt64(std::string_view text, int64_t& out) {
    const std::string s(text);
    char* end = nullptr;
    errno = 0;
    const long long v = strtoll_l(s.c_str(), &end, 10, CLocale());
    const bool range = errno == ERANGE;
    out = v;
    return !range && end == s.c_str() + s.size();
}

bool TryParseDouble(std::string_view text, double& out) {
    const std::string s(text);
    char* end = nullptr;
    errno = 0;
    const double v = strtod_l(s.c_str(), &end, CLocale());
    const bool range = errno == ERANGE;
    out = v;
    return !range && end == s.c_str() + s.size();
}

} // namespace StringUtils
} // namespace yq
