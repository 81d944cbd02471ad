/*
 * Sends log text to a callback, a file and a following stream, indenting lines on the way. Text
 * and number puts run through WriteLocked, which splits text into lines and adds the indent, and
 * then WriteRawLocked, which hands the pieces to the outputs. Output switches, level, fill, width
 * and the line-start mark share the word flags_, so their setters must replace only their own
 * bits. Methods ending in Locked expect mutex_ to be held, except when the destructor closes the
 * file. TLogIndentScope uses the same path and edits flags_ directly.
 */
#include "kq_t/TLogStream.h"

#include "kq_t/TFmt.h"

#include <algorithm>
#include <cstring>
#include <new>

using Lock = std::lock_guard<std::recursive_mutex>;

void TLogStream::NullCallback(const char*) {}

// One backspace anywhere rejects the whole piece, not just the characters near it.
bool TLogStream::IsFileText(const char* text) { return text && !std::strchr(text, '\b'); }

TLogStream::TLogStream() = default;

TLogStream::~TLogStream() { CloseFileLocked(); }

void TLogStream::Reset() {
    Lock lock(mutex_);
    // A plain zero-fill would lose the handle of an open file; close it first.
    CloseFileLocked();
    colour_ = TLogColor::Grey;
    prevColour_ = TLogColor::Grey;
    callback_ = &NullCallback;
    word3_ = 3;
    std::memset(path_, 0, sizeof path_);
    // By the shifts in the header, 0x420001 means callback output on, level 0, fill 0x20 (a space)
    // and width 4, with kAtLineStart clear.
    flags_ = kResetFlags;
    next_ = nullptr;
}

// Reopen mode counts without an open file because WriteRawLocked opens path_ on demand. next_ is
// not consulted: with both own outputs off, WriteLocked drops text before the next stream sees it.
bool TLogStream::HasAnyOutputLocked() const {
    return ((flags_ & kCallbackOutput) && callback_) ||
           ((flags_ & kFileOutput) && (file_ || (flags_ & kReopenPerLine)));
}

bool TLogStream::HasAnyOutput() const {
    Lock lock(mutex_);
    return HasAnyOutputLocked();
}

TLogStream& TLogStream::PutText(const char* text) {
    Write(text);
    return *this;
}

TLogStream& TLogStream::PutInt(std::int32_t v) {
    Lock lock(mutex_);
    // Avoids formatting a number that WriteLocked would drop.
    if (HasAnyOutputLocked()) WriteLocked(TFmt::Int(v, 0, '0', 0));
    return *this;
}

TLogStream& TLogStream::PutUInt(std::uint32_t v) {
    Lock lock(mutex_);
    if (HasAnyOutputLocked()) WriteLocked(TFmt::UInt(v, 0, '0', 0));
    return *this;
}

TLogStream& TLogStream::PutInt64(std::int64_t v) {
    Lock lock(mutex_);
    if (HasAnyOutputLocked()) WriteLocked(TFmt::Int64(v, 0, '0', 0));
    return *this;
}

TLogStream& TLogStream::PutUInt64(std::uint64_t v) {
    Lock lock(mutex_);
    if (HasAnyOutputLocked()) WriteLocked(TFmt::UInt64(v, 0, '0', 0));
    return *this;
}

TLogStream& TLogStream::PutColor(std::uint16_t colour) {
    TLogStream* next;
    {
        Lock lock(mutex_);
        if (colour != TLogColor::Keep) {
            prevColour_ = colour_;
            colour_ = colour;
        }
        // The link is copied under the lock and followed after its release. Keep is passed on too,
        // although it changes nothing here.
        next = next_;
    }
    if (next) next->PutColor(colour);
    return *this;
}

int TLogStream::OpenFile(const char* path, bool truncate) {
    Lock lock(mutex_);
    // Closing comes before the path test, so a null or empty path still closes the old file and
    // returns 0.
    CloseFileLocked();
    if (!path || !*path) return 0;
    const std::size_t len = std::strlen(path);
    if (len < std::size_t(kPathSize)) std::memcpy(path_, path, len + 1);
    file_ = std::fopen(path, truncate ? "wt" : "at");
    if (!file_) return -1;
    flags_ |= kFileOutput;
    return 0;
}

// Leaves path_ and flags_ alone so that reopen mode can open the file again. The null file_ makes
// a second close harmless.
void TLogStream::CloseFileLocked() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

void TLogStream::CloseFile() {
    Lock lock(mutex_);
    CloseFileLocked();
}

void TLogStream::Flush() {
    Lock lock(mutex_);
    if (file_) std::fflush(file_);
}

void TLogStream::SetFlag(std::uint32_t bit, bool on) {
    Lock lock(mutex_);
    flags_ = on ? (flags_ | bit) : (flags_ & ~bit);
}

void TLogStream::SetFileOutput(bool on) { SetFlag(kFileOutput, on); }
void TLogStream::SetEcho(bool on) { SetFlag(kFileOutput, on); }
void TLogStream::SetCallbackOutput(bool on) { SetFlag(kCallbackOutput, on); }
void TLogStream::SetReopenPerLine(bool on) { SetFlag(kReopenPerLine, on); }

void TLogStream::SetCallback(Callback cb) {
    Lock lock(mutex_);
    callback_ = cb;
}

TLogStream::Callback TLogStream::GetCallback() const {
    Lock lock(mutex_);
    return callback_;
}

void TLogStream::SetNext(TLogStream* next) {
    Lock lock(mutex_);
    // The stream is not owned and must outlive its use here. The chain must not loop, or
    // WriteRawLocked would call itself through next_ without end.
    next_ = next;
}

std::uint32_t TLogStream::GetFlags() const {
    Lock lock(mutex_);
    return flags_;
}

int TLogStream::GetLevel() const {
    Lock lock(mutex_);
    return Level();
}

void TLogStream::SetLevelLocked(int level) {
    // Clamping keeps the value inside its eight bits: 300 is stored as 255 and -2 as 0.
    level = std::clamp(level, 0, 255);
    flags_ = (flags_ & ~(0xFFu << kLevelShift)) | (std::uint32_t(level) << kLevelShift);
}

void TLogStream::SetLevel(int level) {
    Lock lock(mutex_);
    SetLevelLocked(level);
}

void TLogStream::SetIndentFill(char fill) {
    Lock lock(mutex_);
    // The cast through unsigned char stops a negative char from spreading sign bits into the width
    // and line-start bits.
    flags_ = (flags_ & ~(0xFFu << kFillShift)) |
             (std::uint32_t(static_cast<unsigned char>(fill)) << kFillShift);
}

void TLogStream::SetIndentWidth(int width) {
    Lock lock(mutex_);
    width = std::clamp(width, 0, 15);
    flags_ = (flags_ & ~(0xFu << kWidthShift)) | (std::uint32_t(width) << kWidthShift);
}

bool TLogStream::IsAtLineStart() const {
    Lock lock(mutex_);
    return (flags_ & kAtLineStart) != 0;
}

std::uint16_t TLogStream::GetColor() const {
    Lock lock(mutex_);
    return colour_;
}

std::uint16_t TLogStream::GetPrevColor() const {
    Lock lock(mutex_);
    return prevColour_;
}

bool TLogStream::IsFileOpen() const {
    Lock lock(mutex_);
    return file_ != nullptr;
}

void TLogStream::Write(const char* text) {
    Lock lock(mutex_);
    WriteLocked(text);
}

void TLogStream::WriteLocked(const char* text) {
    if (!HasAnyOutputLocked() || !text) return;
    const int level = Level();
    // At level 0 the text passes through unsplit and kAtLineStart is not updated, which is why
    // TLogIndentScope sets that bit itself.
    if (level == 0) {
        WriteRawLocked(text);
        return;
    }
    const int fill = int((flags_ >> kFillShift) & 0xFF);
    const int width = int((flags_ >> kWidthShift) & 0xF);
    while (*text) {
        // The indent waits for the first text of a line, so it uses the level in force then. Level
        // 2 with width 4 gives 8 fill characters; an empty line gets them too.
        if (flags_ & kAtLineStart) {
            WriteRawLocked(TFmt::Repeat(fill, level * width));
            flags_ &= ~kAtLineStart;
        }
        const char* nl = std::strchr(text, '\n');
        if (!nl) {
            WriteRawLocked(text);
            flags_ &= ~kAtLineStart;
            return;
        }
        // Long lines reach the raw writer in pieces of at most 64 characters.
        char piece[65];
        // A line of 150 characters goes out as pieces of 64, 64 and 22.
        while (text < nl) {
            const std::size_t n = std::min<std::size_t>(std::size_t(nl - text), 64);
            std::memcpy(piece, text, n);
            piece[n] = '\0';
            WriteRawLocked(piece);
            text += n;
        }
        // The break is a piece of its own, so in reopen mode the file stays open for the whole
        // line and closes here.
        WriteRawLocked("\n");
        flags_ |= kAtLineStart;
        text = nl + 1;
    }
}

void TLogStream::WriteRaw(const char* text) {
    Lock lock(mutex_);
    WriteRawLocked(text);
}

void TLogStream::WriteRawLocked(const char* text) {
    if (!text) return;
    if ((flags_ & kCallbackOutput) && callback_) callback_(text);
    if (flags_ & kFileOutput) {
        if (IsFileText(text)) {
            const bool reopen = (flags_ & kReopenPerLine) && path_[0];
            if (!reopen) {
                if (file_) std::fputs(text, file_);
            } else {
                // Append mode keeps the lines written before the last close.
                if (!file_) file_ = std::fopen(path_, "at");
                if (file_) {
                    std::fputs(text, file_);
                    if (std::strchr(text, '\n')) CloseFileLocked();
                }
            }
            // file_ is tested again because the reopen branch may just have closed it.
            if ((flags_ & kFlushEachWrite) && file_) std::fflush(file_);
        }
    }
    // Uses the indenting Write, so the next stream adds its own indent to text already indented
    // here. This stream's lock is held meanwhile.
    if (next_) next_->Write(text);
}

TLogIndentScope::TLogIndentScope(TLogStream* stream, int step, const char* title)
    : stream_(stream), step_(step), titleLength_(title ? 0 : -1), bracket_(0) {
    if (!stream_) return;
    Lock lock(stream_->mutex_);
    if (title) {
        titleLength_ = std::int32_t(std::strlen(title));
        // titleLength_ is -1 for no title and 0 for an empty one. Both write nothing here, but
        // only the empty one lets the destructor end an unfinished line.
        if (titleLength_ != 0) {
            if (!(stream_->flags_ & TLogStream::kAtLineStart)) {
                stream_->WriteLocked("\n");
                stream_->flags_ |= TLogStream::kAtLineStart;
            }
            stream_->WriteLocked(title);
            const char last = title[titleLength_ - 1];
            if (last == '{' || last == '(' || last == '<' || last == '[') bracket_ = last;
            stream_->WriteLocked("\n");
            stream_->flags_ |= TLogStream::kAtLineStart;
        }
    }
    // Raised after the title is written, so the title stays at the outer level.
    stream_->SetLevelLocked(stream_->Level() + step_);
}

TLogIndentScope::~TLogIndentScope() {
    if (!stream_) return;
    Lock lock(stream_->mutex_);
    // Lowered before the closing bracket is written, which lines it up with the title. Subtracting
    // the step keeps level changes made inside the section.
    stream_->SetLevelLocked(std::max(stream_->Level() - step_, 0));
    if (!(stream_->flags_ & TLogStream::kAtLineStart) && titleLength_ >= 0) {
        stream_->WriteLocked("\n");
        stream_->flags_ |= TLogStream::kAtLineStart;
    }
    if (bracket_) {
        // The constructor stores only four opening characters, so the last branch is reached for
        // '<' alone.
        const char close[2] = {bracket_ == '{'   ? '}'
                               : bracket_ == '[' ? ']'
                               : bracket_ == '(' ? ')'
                                                 : '>',
                               '\0'};
        stream_->WriteLocked(close);
        stream_->WriteLocked("\n");
        stream_->flags_ |= TLogStream::kAtLineStart;
    }
}

namespace {

// Keeps a stream alive to the end of the process: at exit only its file is closed, so
// clean-up code that runs later can still write (to the callback) without touching a
// destroyed object.
class ProcessStream {
public:
    // Built in raw storage, so the destructor of TLogStream is not run when this object ends.
    ProcessStream() { new (storage_) TLogStream(); }
    ~ProcessStream() { Get().CloseFile(); }
    TLogStream& Get() { return *std::launder(reinterpret_cast<TLogStream*>(storage_)); }

private:
    alignas(TLogStream) unsigned char storage_[sizeof(TLogStream)];
};

} // namespace

TLogStream& LegacyLog() {
    static ProcessStream s;
    return s.Get();
}

void LegacyLogLine(std::uint16_t colour, const std::string& text) {
    TLogStream& s = LegacyLog();
    // The puts lock again on the same thread, which the recursive mutex allows. Text after an
    // embedded null character is not written, since c_str() is read as a C string.
    auto line = s.LockLine();
    s.PutColor(colour).PutText(text.c_str()).PutColor(TLogColor::Grey);
}

TLogStream& LegacyHtmlLog() {
    static ProcessStream s;
    return s.Get();
}

TLogStream& AseImportLog() {
    static ProcessStream s;
    return s.Get();
}
