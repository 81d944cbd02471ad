#pragma once
// TLogStream: the text log of the legacy modules, and TLogIndentScope, which brackets
// an indented section.
//
// A log line is written as one chain of puts:
//     LegacyLog().PutColor(TLogColor::LightRed).PutText("Error: ").PutText(name)
//                .PutText("\n").PutColor(TLogColor::Grey);
// Text goes to the output callback and to the log file (each switched separately),
// then to the next stream of the chain. Lines are indented by level x width fill
// characters when their first character arrives. Colours are only recorded and
// passed down the chain; the stream writes no colour codes.
//
// Threads: every operation takes the stream's own (recursive) lock, so concurrent
// writers never corrupt the stream's state. Pieces of different threads' chains may
// still interleave; a caller that wants its whole chain on one line holds
// `LockLine()` across it.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class TStr2;

// Console colours in the Windows console attribute encoding
// (bit 0 blue, bit 1 green, bit 2 red, bit 3 bright).
struct TLogColor {
    static constexpr std::uint16_t Red = 4;
    static constexpr std::uint16_t Green = 2;
    static constexpr std::uint16_t Blue = 1;
    static constexpr std::uint16_t Magenta = 5;
    static constexpr std::uint16_t Yellow = 6;
    static constexpr std::uint16_t Cyan = 3;
    static constexpr std::uint16_t Grey = 7;        // the default
    static constexpr std::uint16_t White = 15;
    static constexpr std::uint16_t LightRed = 12;   // "Error: " lines
    static constexpr std::uint16_t LightGreen = 10; // confirmations
    static constexpr std::uint16_t LightBlue = 9;
    static constexpr std::uint16_t LightMagenta = 13;
    static constexpr std::uint16_t LightYellow = 14; // "Warning: " lines, leak reports
    static constexpr std::uint16_t LightCyan = 11;
    static constexpr std::uint16_t NoColor = 0x8000;
    static constexpr std::uint16_t Keep = 0xFF; // PutColor with this changes nothing
};

class TLogStream {
public:
    using Callback = void (*)(const char* text);

    // Flag bits.
    static constexpr std::uint32_t kCallbackOutput = 1u << 0;
    static constexpr std::uint32_t kFileOutput = 1u << 1;
    static constexpr std::uint32_t kFlushEachWrite = 1u << 2;
    static constexpr std::uint32_t kReopenPerLine = 1u << 3;
    static constexpr int kLevelShift = 4;       // bits 4-11
    static constexpr int kFillShift = 12;       // bits 12-19
    static constexpr int kWidthShift = 20;      // bits 20-23
    static constexpr std::uint32_t kAtLineStart = 1u << 24;
    static constexpr std::uint32_t kResetFlags = 0x420001;
    static constexpr int kPathSize = 260;

    TLogStream(); // in the reset state
    ~TLogStream();
    TLogStream(const TLogStream&) = delete;
    TLogStream& operator=(const TLogStream&) = delete;

    // Closes an open file, then every field to its reset value.
    void Reset();

    TLogStream& PutText(const char* text);
    TLogStream& PutInt(std::int32_t v);
    TLogStream& PutUInt(std::uint32_t v);
    TLogStream& PutInt64(std::int64_t v);
    TLogStream& PutUInt64(std::uint64_t v);
    TLogStream& PutStr(const TStr2& s); // defined with the pooled strings
    TLogStream& PutColor(std::uint16_t colour);

    // 0, or -1 when the file cannot be opened. An empty path only closes the old file.
    int OpenFile(const char* path, bool truncate);
    void CloseFile();
    void Flush();
    void SetFileOutput(bool on);
    // The shell's echo switch: bit 1 (value 2) of the flags word.
    void SetEcho(bool on);

    // The indenting writer; all puts end here.
    void Write(const char* text);
    // The raw writer that feeds the callback, the file and the next stream.
    void WriteRaw(const char* text);

    // Holds the stream's lock so that a chain of puts stays together.
    [[nodiscard]] std::unique_lock<std::recursive_mutex> LockLine() {
        return std::unique_lock<std::recursive_mutex>(mutex_);
    }

    // (bit 0 and a callback) or (bit 1 and (an open file or reopen-per-line mode)).
    bool HasAnyOutput() const;

    // Settings and state.
    void SetCallback(Callback cb);
    Callback GetCallback() const;
    void SetCallbackOutput(bool on);
    void SetReopenPerLine(bool on);
    void SetNext(TLogStream* next);
    std::uint32_t GetFlags() const;
    int GetLevel() const;
    void SetLevel(int level); // limited to 0..255
    void SetIndentFill(char fill);
    void SetIndentWidth(int width); // limited to 0..15
    bool IsAtLineStart() const;
    std::uint16_t GetColor() const;
    std::uint16_t GetPrevColor() const;
    bool IsFileOpen() const;
    const char* GetPath() const { return path_; }

    // The do-nothing output callback every stream starts with.
    static void NullCallback(const char* text);
    // Whether a piece belongs in a file: console progress counters (a text followed by
    // backspaces, overwritten on a console by the next output) never do. A callback
    // that keeps a file of its own applies the same rule.
    static bool IsFileText(const char* text);

private:
    friend class TLogIndentScope;

    void WriteLocked(const char* text);
    void WriteRawLocked(const char* text);
    bool HasAnyOutputLocked() const;
    void CloseFileLocked();
    void SetFlag(std::uint32_t bit, bool on);
    int Level() const { return int((flags_ >> kLevelShift) & 0xFF); }
    void SetLevelLocked(int level);

    std::uint16_t colour_ = TLogColor::Grey;
    std::uint16_t prevColour_ = TLogColor::Grey;
    Callback callback_ = &NullCallback;
    std::uint32_t word3_ = 3; // kept for layout compatibility; nothing reads it
    char path_[kPathSize] = {};
    std::FILE* file_ = nullptr;
    std::uint32_t flags_ = kResetFlags;
    TLogStream* next_ = nullptr;
    mutable std::recursive_mutex mutex_;
};

// An indented section: optional title line, level raised by `step` while it lives,
// and the closing counterpart of a title's final '{', '(', '<' or '[' at its end.
class TLogIndentScope {
public:
    TLogIndentScope(TLogStream* stream, int step, const char* title = nullptr);
    ~TLogIndentScope();
    TLogIndentScope(const TLogIndentScope&) = delete;
    TLogIndentScope& operator=(const TLogIndentScope&) = delete;

private:
    TLogStream* stream_;
    std::int32_t step_;
    std::int32_t titleLength_;
    char bracket_;
};

// The process-wide streams. They exist from the first use to the end of the process;
// their files are closed at exit, after which they go on writing to the callback only.
TLogStream& LegacyLog();     // the legacy log stream of the older modules
// One coloured piece of the legacy log, written whole under its line lock; the colour
// goes back to grey after it. Adds no line break.
void LegacyLogLine(std::uint16_t colour, const std::string& text);
TLogStream& LegacyHtmlLog(); // the project core's HTML log (nothing opens its file)
TLogStream& AseImportLog();  // read-error lines of the ASE importer
