#pragma once
// CommandLine: the process command line split into positional words and named options,
// with typed reads of the options.
//
// Grammar (see the parser in CommandLine.cpp): positional words come first, then
// options written -name or --name, with a value after '=', after white space, or in
// quotes. Every '-' inside an option name is stored as '_', so "log-level" written
// -log-level, --log-level or -log_level is the one key "log_level". Parsing never
// fails: malformed pieces are logged as "[CommandLine]: " warnings and skipped.
//
// Every getter is const, never fails, and returns the caller's default when the option
// is missing or its value is unusable. A value given but unusable ("--max-client-fps=abc")
// is reported once per option as a warning naming the option and the default used; an
// empty value (the option written as a bare flag) is not. The options are read-only after
// construction and may be read from any thread; the object also remembers which options
// have been looked up, so the program can name the ones nothing read.

#include "Core/File/FilePath.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace yq {

template <class T>
struct TVector2;
template <class T>
struct TVector3;
template <class T>
struct TVector4;

class CommandLine {
public:
    // Option names are hashed with 64-bit FNV-1a like every text-keyed map of the engine.
    struct KeyHash {
        std::size_t operator()(std::string_view s) const noexcept {
            std::uint64_t h = 0xcbf29ce484222325ull;
            for (unsigned char c : s) {
                h ^= c;
                h *= 0x100000001b3ull;
            }
            return static_cast<std::size_t>(h);
        }
    };
    using OptionMap = std::unordered_map<std::string, std::string, KeyHash>;

    // The bytes the parser takes as white space between words: space, tab, line feed,
    // vertical tab, form feed, carriage return. A text holding one must be quoted to
    // stay one word or value.
    static bool IsWhiteSpace(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    // An empty command line: no path, no options, no words, empty text.
    CommandLine() = default;
    // `text`: the arguments after the program name (UTF-8); `executablePath`: UTF-8.
    CommandLine(std::string text, std::string_view executablePath);
    // A copy takes over which options were read and reported so far.
    CommandLine(const CommandLine& other);
    CommandLine& operator=(const CommandLine& other);
    ~CommandLine();

    // Pointer to the stored value text, or null when absent. '-' in `name` reads as '_'.
    const std::string* GetOption(std::string_view name) const;
    bool HasOption(std::string_view name) const { return GetOption(name) != nullptr; }

    std::string GetOptionString(std::string_view name, const std::string& def) const;
    // The value as a path with '/' separators, else the default.
    FilePath GetOptionString(std::string_view name, const FilePath& def) const;
    std::int32_t GetOptionInt(std::string_view name, std::int32_t def) const;
    std::uint32_t GetOptionUInt(std::string_view name, std::uint32_t def) const;
    std::int64_t GetOptionInt64(std::string_view name, std::int64_t def) const;
    std::uint64_t GetOptionUInt64(std::string_view name, std::uint64_t def) const;
    float GetOptionFloat(std::string_view name, float def) const;
    double GetOptionDouble(std::string_view name, double def) const;
    // "false" / "no" in any case, or exactly "0", read as false; any other value
    // (the empty one included) as true.
    bool GetOptionBool(std::string_view name, bool def) const;

    // Second entry points used by some callers; same behaviour as above.
    std::int32_t GetOptionIntOr(std::string_view name, std::int32_t def) const { return GetOptionInt(name, def); }
    float GetOptionFloatOr(std::string_view name, float def) const { return GetOptionFloat(name, def); }

    // Vector reads: "%f,%f", "%f,%f,%f", "%f,%f,%f,%f" matched from the start of the
    // value (white space allowed before each number, each ',' right after the number
    // before it, anything after the last number ignored); the numbers are taken only
    // when all of them convert, else the whole default.
    TVector2<float> GetOptionVec2(std::string_view name, const TVector2<float>& def) const;
    TVector3<float> GetOptionVec3(std::string_view name, const TVector3<float>& def) const;
    TVector4<float> GetOptionVec4(std::string_view name, const TVector4<float>& def) const;

    // Executable path with '/' separators.
    const FilePath& GetExecutablePath() const { return executablePath_; }
    const OptionMap& GetOptions() const { return options_; }
    const std::vector<std::string>& GetPositionalWords() const { return words_; }
    const std::string& GetText() const { return text_; }

    // The process-wide command line that every subsystem reads its options from.
    // The application keeps the object alive and publishes it here once at start-up
    // (null un-publishes); before that, and after, an empty command line answers.
    static void SetProcessWide(const CommandLine* commandLine);
    static const CommandLine& ProcessWide();

    // Folds '-' to '_' the way stored names are folded.
    static std::string FoldName(std::string_view name);

    // The stored names of the options given that no getter has looked up yet, sorted.
    std::vector<std::string> GetUnreadOptions() const;

private:
    struct ReadState {
        std::mutex mutex;
        std::set<std::string, std::less<>> read;   // stored names looked up
        std::set<std::string, std::less<>> warned; // stored names reported unreadable
    };

    void Parse();
    // Reports a given but unusable value once per option ("cannot be read as `what`;
    // using the default ..."); true when it reported.
    bool ReportUnreadable(std::string_view name, const std::string& value, std::string_view what,
                          const std::string& defaultText) const;
    template <class T>
    T Unreadable(std::string_view name, const std::string& value, const T& def) const;

    FilePath executablePath_;
    OptionMap options_;
    std::vector<std::string> words_;
    std::string text_;
    std::unique_ptr<ReadState> reads_ = std::make_unique<ReadState>();
};

// One line per option: { "name", "value" } ; nothing when there are no options.
std::ostream& operator<<(std::ostream& os, const CommandLine& commandLine);
// The same text as a string (for the start-up banner).
std::string ToString(const CommandLine& commandLine);

} // namespace yq
