#pragma once
// FilePath: the one type in which the program passes file and folder names.
//
// A value over the platform path library's native text with one rule of its own:
// separators are forward slashes. Every operation here that makes a FilePath ends
// with NormalizeSlashes, so paths from the operating system look the same as paths
// typed in scripts and configuration files. Text crosses to the rest of the program
// as UTF-8; malformed UTF-8 raises std::system_error.
//
// Grammar (lexical, the same on every platform): an optional root name (a drive
// letter and colon "C:", or a network share / device prefix "//server", "//?",
// "//."), an optional root directory (a separator right after the root name or at
// the start), then components separated by runs of separators. On Linux a path
// that starts with '/' is absolute; drive-letter paths are still understood.
//
// Index: construction and conversion, joins, components and forms, OS questions.

#include <filesystem>
#include <string>
#include <string_view>

namespace yq {

class FilePath {
public:
    FilePath() = default;
    // Takes a path of the path library over, then normalises its slashes.
    explicit FilePath(std::filesystem::path p);

    // UTF-8 text up to its first NUL; throws std::system_error on malformed UTF-8.
    static FilePath FromUtf8(std::string_view utf8);
    // The native text as UTF-8; throws std::system_error when it is not valid UTF-8.
    std::string ToUTF8() const;

    void NormalizeSlashes();
    bool IsEmpty() const { return text.empty(); }

    // The native path for operating-system calls.
    const std::filesystem::path& Native() const { return text; }
    const std::string& NativeText() const { return text.native(); }

    // Joins (see the join rule in FilePath.cpp).
    FilePath Append(const FilePath& other) const;
    FilePath AppendUTF8(const char* utf8) const;
    FilePath JoinUTF8(std::string_view utf8) const;

    // Components and forms.
    FilePath GetParent() const;  // 'a/b/c.txt' -> 'a/b/'
    void RemoveFileName();       // the same, in place
    FilePath GetFileName() const;
    FilePath GetStem() const;
    FilePath GetExtension() const;        // '.png'; empty when none
    std::string GetExtensionText() const;  // 'PNG'
    std::string GetExtensionLower() const; // 'png'
    FilePath Normalize() const;           // lexically normal form
    bool IsAbsolute() const;
    FilePath GetAbsolute() const;  // empty on failure
    void MakeAbsolute();
    bool IsInside(const FilePath& base) const;
    FilePath GetRelativePath(const FilePath& base) const;
    bool IsSameFile(const FilePath& other) const;

    // The per-user preference folder (created when missing); empty on failure.
    static FilePath GetPrefPath(const char* organisation, const char* application);

    friend bool operator==(const FilePath& a, const FilePath& b);

private:
    std::filesystem::path text;
};

namespace pathdetail {
// True when the bytes are well-formed UTF-8 (no over-long forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view s);
} // namespace pathdetail

} // namespace yq
