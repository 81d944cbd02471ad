#include "Core/File/FilePath.h"

#include "Core/System/SDLPlatform.h"
#include <sys/stat.h>

#include <cerrno>
#include <cctype>
#include <system_error>
#include <vector>

namespace yq {
namespace {

bool IsSep(char c) { return c == '/' || c == '\\'; }

// Length of the root name: "C:" or "//server" (two separators and a name).
size_t RootNameLen(std::string_view s) {
    if (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':')
        return 2;
    if (s.size() >= 3 && IsSep(s[0]) && IsSep(s[1]) && !IsSep(s[2])) {
        size_t i = 3;
        while (i < s.size() && !IsSep(s[i]))
            ++i;
        return i;
    }
    return 0;
}

// Index where the relative part starts (after root name and root separators).
size_t RelativeStart(std::string_view s) {
    size_t i = RootNameLen(s);
    while (i < s.size() && IsSep(s[i]))
        ++i;
    return i;
}

// Index where the file name starts: after the last separator past the root name.
size_t FileNameStart(std::string_view s) {
    const size_t r = RootNameLen(s);
    size_t f = r;
    for (size_t i = r; i < s.size(); ++i)
        if (IsSep(s[i]))
            f = i + 1;
    return f;
}

std::string_view FileNameOf(std::string_view s) { return s.substr(FileNameStart(s)); }

// Splits a file name into stem and extension ('.gz' of 'b.tar.gz').
void SplitExtension(std::string_view name, std::string_view& stem, std::string_view& ext) {
    stem = name;
    ext = {};
    if (name == "." || name == "..")
        return;
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return;
    stem = name.substr(0, dot);
    ext = name.substr(dot);
}

struct Parsed {
    std::string rootName;
    bool rootDir = false;
    std::vector<std::string> comps; // no empty components
    bool endSep = false;            // the relative part ends with a separator
};

Parsed Parse(std::string_view s) {
    Parsed p;
    const size_t r = RootNameLen(s);
    p.rootName.assign(s.substr(0, r));
    for (char& c : p.rootName)
        if (c == '\\')
            c = '/';
    p.rootDir = r < s.size() && IsSep(s[r]);
    size_t i = RelativeStart(s);
    while (i < s.size()) {
        size_t j = i;
        while (j < s.size() && !IsSep(s[j]))
            ++j;
        p.comps.emplace_back(s.substr(i, j - i));
        i = j;
        if (i < s.size()) {
            while (i < s.size() && IsSep(s[i]))
                ++i;
            if (i == s.size())
                p.endSep = true;
        }
    }
    return p;
}

[[noreturn]] void ThrowBadUtf8() {
    throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                            "no mapping for the Unicode character");
}

// The relative part of a path as the normal form rewrites it: file names with one
// separator token ("/") between them and, when the path ends with one, after the last.
// Each step below builds its result in one pass, so hostile paths cost linear time.
using Tokens = std::vector<std::string>;

std::string LexicallyNormal(std::string_view s) {
    if (s.empty())
        return {};
    // Parsing collapses each run of separators into one.
    const Parsed p = Parse(s);
    Tokens t;
    t.reserve(2 * p.comps.size() + 1);
    for (size_t i = 0; i < p.comps.size(); ++i) {
        if (i)
            t.emplace_back("/");
        t.push_back(p.comps[i]);
    }
    if (p.endSep)
        t.emplace_back("/");

    // '.' goes with the separator after it; one before it stays ("a/." is "a/").
    Tokens u;
    u.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == ".") {
            if (i + 1 < t.size())
                ++i; // the separator after it
        } else {
            u.push_back(std::move(t[i]));
        }
    }
    // A name followed by '/..' cancels with it and the separator after the '..'. A
    // removal can bring an earlier name next to a later '..', which the stack catches.
    t.clear();
    for (size_t i = 0; i < u.size(); ++i) {
        const size_t n = t.size();
        if (u[i] == ".." && n >= 2 && t[n - 1] == "/" && t[n - 2] != "..") {
            t.resize(n - 2);
            if (i + 1 < u.size())
                ++i; // the separator after the '..'
        } else {
            t.push_back(std::move(u[i]));
        }
    }
    // Above the root directory there is nowhere to go.
    size_t first = 0;
    if (p.rootDir) {
        while (first < t.size() && t[first] == "..")
            first += first + 1 < t.size() ? 2 : 1;
    }
    // A final '..' names a folder by itself: no separator after it.
    size_t last = t.size();
    if (last >= first + 2 && t[last - 1] == "/" && t[last - 2] == "..")
        --last;

    std::string r = p.rootName;
    if (p.rootDir)
        r += '/';
    for (size_t i = first; i < last; ++i)
        r += t[i];
    if (r.empty())
        return std::string("."); // not `r = "."`: g++ 12 -O3 warns falsely (-Wrestrict) on that
    return r;
}

// Elements as the path library iterates the relative part: components, then an
// empty element when the path ends with a separator.
std::vector<std::string> Elements(const Parsed& p) {
    std::vector<std::string> e = p.comps;
    if (p.endSep)
        e.emplace_back();
    return e;
}

bool IsAbsoluteText(std::string_view s) {
    if (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':')
        return s.size() >= 3 && IsSep(s[2]);
    return !s.empty() && IsSep(s[0]);
}

std::string LexicallyRelative(std::string_view ps, std::string_view bs) {
    const Parsed p = Parse(ps);
    const Parsed b = Parse(bs);
    if (p.rootName != b.rootName || IsAbsoluteText(ps) != IsAbsoluteText(bs) ||
        (!p.rootDir && b.rootDir))
        return {};
    const auto pe = Elements(p);
    const auto be = Elements(b);
    size_t i = 0;
    while (i < pe.size() && i < be.size() && pe[i] == be[i])
        ++i;
    if (i == pe.size() && i == be.size())
        return ".";
    long count = 0;
    for (size_t k = i; k < be.size(); ++k) {
        if (be[k] == "..")
            --count;
        else if (!be[k].empty() && be[k] != ".")
            ++count;
    }
    if (count < 0)
        return {};
    // Nothing of the base left over and, of the path, nothing or only the empty element
    // of a trailing separator: the path names the base folder itself.
    if (count == 0 && (i == pe.size() || pe[i].empty()))
        return ".";
    std::string r;
    for (long k = 0; k < count; ++k) {
        if (!r.empty())
            r += '/';
        r += "..";
    }
    for (size_t k = i; k < pe.size(); ++k) {
        if (!r.empty())
            r += '/';
        r += pe[k];
    }
    return r;
}

// The longest existing leading part resolved by the operating system, the rest
// appended, the whole lexically normal. Drive-letter paths have nothing on disk here.
bool WeaklyCanonical(const FilePath& p, std::string& out) {
    const std::string& s = p.NativeText();
    if (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':') {
        out = LexicallyNormal(s);
        return true;
    }
    std::error_code ec;
    const std::filesystem::path c = std::filesystem::weakly_canonical(p.Native(), ec);
    if (ec)
        return false;
    out = LexicallyNormal(c.native());
    return true;
}

} // namespace

namespace pathdetail {
bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        unsigned cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n)
            return false;
        for (int k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}
} // namespace pathdetail

FilePath::FilePath(std::filesystem::path p) : text(std::move(p)) { NormalizeSlashes(); }

FilePath FilePath::FromUtf8(std::string_view utf8) {
    const size_t nul = utf8.find('\0');
    if (nul != std::string_view::npos)
        utf8 = utf8.substr(0, nul);
    if (!pathdetail::IsValidUtf8(utf8))
        ThrowBadUtf8();
    return FilePath(std::filesystem::path(std::string(utf8)));
}

std::string FilePath::ToUTF8() const {
    const std::string& s = text.native();
    if (!pathdetail::IsValidUtf8(s))
        ThrowBadUtf8();
    return s;
}

void FilePath::NormalizeSlashes() {
    const std::string& s = text.native();
    if (s.empty() || s.find('\\') == std::string::npos)
        return; // the common road: no scan beyond this, no allocation
    std::string t = s;
    for (char& c : t)
        if (c == '\\')
            c = '/';
    text = std::move(t);
}

// Join rule: an absolute q, or a q with another root name, replaces p; a q with a
// root directory keeps only p's root name; otherwise q is appended, with a separator
// when p has a file name or is a network-share root name.
FilePath FilePath::Append(const FilePath& other) const {
    const std::string& p = text.native();
    const std::string& q = other.text.native();
    if (IsAbsoluteText(q))
        return other;
    const size_t pr = RootNameLen(p);
    const size_t qr = RootNameLen(q);
    const std::string_view pRoot(p.data(), pr);
    const std::string_view qRoot(q.data(), qr);
    if (qr != 0 && qRoot != pRoot)
        return other;
    const std::string_view qRest = std::string_view(q).substr(qr);
    std::string r;
    if (qr < q.size() && IsSep(q[qr])) {
        r.assign(pRoot);
        r.append(qRest);
    } else {
        r = p;
        const bool onlyRootName = pr == p.size() && pr != 0;
        const bool hasFileName = !p.empty() && !IsSep(p.back()) && !onlyRootName;
        if (hasFileName || (onlyRootName && pr >= 3))
            r += '/';
        r.append(qRest);
    }
    return FilePath(std::filesystem::path(std::move(r)));
}

FilePath FilePath::AppendUTF8(const char* utf8) const {
    return Append(FromUtf8(utf8 ? std::string_view(utf8) : std::string_view()));
}

FilePath FilePath::JoinUTF8(std::string_view utf8) const { return Append(FromUtf8(utf8)); }

FilePath FilePath::GetParent() const {
    const std::string& s = text.native();
    return FilePath(std::filesystem::path(s.substr(0, FileNameStart(s))));
}

void FilePath::RemoveFileName() { *this = GetParent(); }

FilePath FilePath::GetFileName() const {
    return FilePath(std::filesystem::path(std::string(FileNameOf(text.native()))));
}

FilePath FilePath::GetStem() const {
    std::string_view stem, ext;
    SplitExtension(FileNameOf(text.native()), stem, ext);
    return FilePath(std::filesystem::path(std::string(stem)));
}

FilePath FilePath::GetExtension() const {
    std::string_view stem, ext;
    SplitExtension(FileNameOf(text.native()), stem, ext);
    return FilePath(std::filesystem::path(std::string(ext)));
}

std::string FilePath::GetExtensionText() const {
    const std::string e = GetExtension().ToUTF8();
    return e.empty() ? e : e.substr(1);
}

std::string FilePath::GetExtensionLower() const {
    std::string e = GetExtensionText();
    for (char& c : e)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

FilePath FilePath::Normalize() const {
    return FilePath(std::filesystem::path(LexicallyNormal(text.native())));
}

bool FilePath::IsAbsolute() const { return IsAbsoluteText(text.native()); }

FilePath FilePath::GetAbsolute() const {
    const std::string& s = text.native();
    if (s.empty())
        return {};
    if (IsAbsoluteText(s))
        return Normalize();
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec)
        return {};
    return FilePath(cwd).Append(*this).Normalize();
}

void FilePath::MakeAbsolute() { *this = GetAbsolute(); }

bool FilePath::IsInside(const FilePath& base) const {
    if (base.IsEmpty())
        return true;
    const std::string p = GetAbsolute().ToUTF8();
    std::string b = base.GetAbsolute().ToUTF8();
    if (b.empty() || b.back() != '/')
        b += '/';
    return p.size() >= b.size() && p.compare(0, b.size(), b) == 0;
}

FilePath FilePath::GetRelativePath(const FilePath& base) const {
    std::string b = base.ToUTF8();
    if (!b.empty() && b.back() != '/')
        b += '/';
    const std::string p = ToUTF8();
    if (p.compare(0, b.size(), b) == 0 && p.size() >= b.size())
        return FromUtf8(std::string_view(p).substr(b.size()));
    std::string cp, cb;
    if (!WeaklyCanonical(*this, cp) || !WeaklyCanonical(base, cb))
        return {};
    return FilePath(std::filesystem::path(LexicallyRelative(cp, cb))).Normalize();
}

bool FilePath::IsSameFile(const FilePath& other) const {
    struct stat a {}, b {};
    if (text.empty() || other.text.empty())
        return false;
    if (::stat(text.c_str(), &a) != 0 || ::stat(other.text.c_str(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

FilePath FilePath::GetPrefPath(const char* organisation, const char* application) {
    const std::string p = sdl::GetPrefPath(organisation, application);
    return p.empty() ? FilePath{} : FromUtf8(p);
}

bool operator==(const FilePath& a, const FilePath& b) {
    const Parsed pa = Parse(a.text.native());
    const Parsed pb = Parse(b.text.native());
    return pa.rootName == pb.rootName && pa.rootDir == pb.rootDir &&
           Elements(pa) == Elements(pb);
}

} // namespace yq
