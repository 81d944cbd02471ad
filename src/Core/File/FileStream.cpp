/*
 * Turns mode bits into C runtime opens and passes the bytes of one FILE through a standard
 * iostream. An open looks its mode up in kModes, opens the path and leaves the handle in the
 * stream buffer; Read, Write, Seek and Tell go to the iostream, which calls back into that buffer.
 * The FILE holds the one position that reading and writing share. The whole-file helpers work
 * through a short-lived FileStream, so they count in the same statistics and their file is closed
 * when they return.
 */
#include "Core/File/FileStream.h"

#include "Core/File/FileSystem.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace yq {
namespace {

// The file statistics go through these two so the counting stays in one place.
void StatAdd(const char* name, float delta) { YQLog::Get().AddValue(name, delta); }
void StatSetStr(const char* name, std::string text) { YQLog::Get().SetStrValue(name, std::move(text)); }

// One row for each accepted combination of mode bits. D is this table's own letter for Temporary
// and has to be taken out before the text reaches fopen. Read | Binary is 1 + 4 = 5, so "rb"; a
// value without a row, such as 12 for Create | Binary, cannot be opened.
struct ModeEntry {
    uint32_t mode;
    const char* text;
};
constexpr ModeEntry kModes[] = {
    {1, "r"},    {2, "w"},     {3, "r+"},    {5, "rb"},    {6, "wb"},
    {7, "r+b"},  {10, "w"},    {11, "w+"},   {14, "wb"},   {15, "w+b"},
    {17, "rD"},  {18, "wD"},   {19, "r+D"},  {21, "rbD"},  {22, "w+bD"},
    {23, "r+bD"}, {26, "wD"},  {27, "w+D"},  {30, "wbD"},  {31, "w+bD"},
};

FILE* OpenNative(const char* path, const char* modeText) {
    // The C runtime here has no delete-on-close letter: open without it, then take
    // the name away so the file lives only as long as its handles.
    char m[8] = {};
    size_t n = 0;
    bool temporary = false;
    // The bound leaves the last byte of m zero, so the text stays terminated: "w+bD" becomes "w+b"
    // with temporary set.
    for (const char* p = modeText; *p && n + 1 < sizeof m; ++p) {
        if (*p == 'D')
            temporary = true;
        else
            m[n++] = *p;
    }
    FILE* f = std::fopen(path, m);
    if (f && temporary)
        ::unlink(path);
    return f;
}

std::string PathText(const FilePath& p) { return p.NativeText(); }

// Shared road of the whole-file reads, for a text or a byte vector. Its lines are
// logged at `caller`, the read that was asked for.
template <class Out>
bool ReadWhole(const FilePath& path, Out& out, const spdlog::source_loc& caller) {
    // A folder or a missing path leaves here before the open, and out keeps what it held. From the
    // open onwards a failure empties out.
    if (!FileSystem::IsFile(path))
        return false;
    FileStream f(path, FileStream::Mode::Read | FileStream::Mode::Binary);
    if (!f.IsOpen()) {
        YQ_LOG_AT_PLACE(caller, spdlog::level::info, "Error opening file. Wrong path or access denied. File: '{}'",
                        PathText(path));
        out.clear();
        return false;
    }
    const int64_t size = f.GetSize();
    if (size < 0) {
        YQ_LOG_AT_PLACE(caller, spdlog::level::info, "Error reading file data. File: '{}'", PathText(path));
        out.clear();
        return false;
    }
    // Exactly the measured size is asked for, so a file that shrank in between fails the read
    // instead of giving a shorter result. An empty file skips the read and succeeds.
    out.resize(static_cast<size_t>(size));
    if (size == 0 || f.Read(out.data(), out.size()))
        return true;
    YQ_LOG_AT_PLACE(caller, spdlog::level::info, "Error reading file data. File: '{}'", PathText(path));
    out.clear();
    return false;
}

} // namespace

// ---- StdioStreamBuffer ----------------------------------------------------------

StdioStreamBuffer::~StdioStreamBuffer() {
    if (file)
        std::fclose(file);
}

// An eof argument means there is no character to write; the 0 returned is merely a value other
// than eof, which reports success. A written byte comes back as unsigned char, so 0xFF gives 255
// and not -1, the eof value.
StdioStreamBuffer::int_type StdioStreamBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return 0;
    if (!file)
        return traits_type::eof();
    const int r = std::fputc(traits_type::to_char_type(c), file);
    return r == EOF ? traits_type::eof() : static_cast<int_type>(static_cast<unsigned char>(r));
}

// Putting a character back ends up here because the buffer has no get area. An unget that names no
// character arrives as eof and fails, since there is nothing to hand to ungetc.
StdioStreamBuffer::int_type StdioStreamBuffer::pbackfail(int_type c) {
    if (!file || traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::eof();
    return std::ungetc(c, file) == EOF ? traits_type::eof() : c;
}

// Peeks by taking a character with uflow and pushing it back, so the next read sees it again. The
// C library guarantees room for one such character.
StdioStreamBuffer::int_type StdioStreamBuffer::underflow() {
    const int_type c = uflow();
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        std::ungetc(c, file);
    return c;
}

StdioStreamBuffer::int_type StdioStreamBuffer::uflow() {
    if (!file)
        return traits_type::eof();
    const int c = std::fgetc(file);
    return c == EOF ? traits_type::eof() : static_cast<int_type>(static_cast<unsigned char>(c));
}

// Reads in pieces of 4095 and stops at the first short one, which means end of file or an error.
// For n = 10000 the loop takes 4095 twice and the last fread asks for the remaining 1810.
std::streamsize StdioStreamBuffer::xsgetn(char* s, std::streamsize n) {
    if (n <= 0 || !file)
        return 0;
    constexpr std::streamsize kPiece = 4095;
    std::streamsize done = 0;
    while (n - done > kPiece) {
        const size_t got = std::fread(s + done, 1, kPiece, file);
        done += static_cast<std::streamsize>(got);
        if (got != kPiece)
            return done;
    }
    done += static_cast<std::streamsize>(std::fread(s + done, 1, static_cast<size_t>(n - done), file));
    return done;
}

std::streamsize StdioStreamBuffer::xsputn(const char* s, std::streamsize n) {
    if (n <= 0 || !file)
        return 0;
    return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<size_t>(n), file));
}

StdioStreamBuffer::pos_type StdioStreamBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                       std::ios_base::openmode) {
    if (!file)
        return pos_type(off_type(-1));
    // tellg asks for the position as a zero move from the current place. That must not reach
    // fseeko, which would drop a character pushed back by underflow.
    if (!(off == 0 && dir == std::ios_base::cur)) {
        const int whence = dir == std::ios_base::beg ? SEEK_SET
                           : dir == std::ios_base::cur ? SEEK_CUR
                                                       : SEEK_END;
        if (::fseeko(file, static_cast<off_t>(off), whence) != 0)
            return pos_type(off_type(-1));
    }
    return pos_type(static_cast<off_type>(::ftello(file)));
}

StdioStreamBuffer::pos_type StdioStreamBuffer::seekpos(pos_type pos, std::ios_base::openmode) {
    if (!file || ::fseeko(file, static_cast<off_t>(off_type(pos)), SEEK_SET) != 0)
        return pos_type(off_type(-1));
    return pos;
}

int StdioStreamBuffer::sync() {
    if (file && std::fflush(file) < 0)
        return -1;
    return 0;
}

// ---- opening ---------------------------------------------------------------------

const char* FileModeText(FileStream::Mode mode) {
    // The whole value has to match a row. Extra or missing bits give null, and the two open
    // functions then stop.
    for (const ModeEntry& e : kModes)
        if (e.mode == static_cast<uint32_t>(mode))
            return e.text;
    return nullptr;
}

FILE* OpenFileWithMode(const FilePath& path, FileStream::Mode mode) {
    const char* m = FileModeText(mode);
    if (!m || path.IsEmpty())
        return nullptr;
    return OpenNative(path.NativeText().c_str(), m);
}

FILE* ReopenFileWithMode(FILE* file, FileStream::Mode mode) {
    const char* m = FileModeText(mode);
    if (!file || !m)
        return nullptr;
    // The file is found again through its descriptor's link under /proc, so the caller need not
    // know its path. The new handle has its own position, and a mode starting with w empties the
    // file that both handles see.
    const int fd = ::fileno(file);
    if (fd < 0)
        return nullptr;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // A final path of up to 1024 characters fits; reading one byte more tells a
    // longer one apart from one of exactly 1024.
    constexpr ssize_t kMaxFinalPath = 1024;
    char target[kMaxFinalPath + 2];
    const ssize_t n = ::readlink(link, target, kMaxFinalPath + 1);
    if (n <= 0 || n > kMaxFinalPath)
        return nullptr; // no final path, or one that does not fit
    // readlink adds no terminator. At most 1024 bytes get this far, so index n lies inside the
    // 1026 of target.
    target[n] = '\0';
    // A temporary file lost its name at open: its final path ends in " (deleted)" and
    // names nothing. The descriptor's own link still reaches the same file.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_nlink == 0) {
        // D is dropped here rather than in OpenNative, which would go on to unlink the /proc link.
        // The file's real name is already gone.
        char plain[8] = {};
        size_t k = 0;
        for (const char* p = m; *p && k + 1 < sizeof plain; ++p)
            if (*p != 'D')
                plain[k++] = *p;
        return std::fopen(link, plain);
    }
    return OpenNative(target, m);
}

FileStream::FileStream(const FilePath& path, Mode mode) { Open(path, mode); }
FileStream::FileStream(const FilePath& path) { Open(path, Mode::Read | Mode::Binary); }
FileStream::FileStream(std::string_view utf8Path, Mode mode) {
    Open(FilePath::FromUtf8(utf8Path), mode);
}
FileStream::FileStream(const char* utf8Path, Mode mode)
    : FileStream(std::string_view(utf8Path ? utf8Path : ""), mode) {}

void FileStream::Open(const FilePath& path, Mode mode) {
    if (mode & Mode::Create) {
        // A folder at the path stays as it is: the "w" open below then fails.
        if (!FileSystem::Exists(path)) {
            // A bare file name may have no parent; CreateDir would report an empty path as an
            // error, so it is skipped.
            const FilePath parent = path.GetParent();
            if (!parent.IsEmpty() && !FileSystem::Exists(parent))
                FileSystem::CreateDir(parent);
            if (FILE* f = OpenFileWithMode(path, Mode::Create | Mode::Write))
                std::fclose(f);
        }
    }
    // Attempts are counted, failed ones too. "Files/Open Now" rises only when there is a handle,
    // and the destructor takes it back under the same condition.
    StatAdd("Files/Open Total", 1.0f);
    StatSetStr("Files/Last File Open", PathText(path));
    FileSystem::CountOpenOp();
    // Write is added because no row has Create without it: Create | Binary is 12, and with Write
    // it becomes 14, "wb".
    buffer.file = OpenFileWithMode(path, (mode & Mode::Create) ? (mode | Mode::Write) : mode);
    if (buffer.file)
        StatAdd("Files/Open Now", 1.0f);
}

// Only the count is undone here. The FILE is closed after this body, when the member buffer is
// destroyed, and closing writes out what the runtime still holds.
FileStream::~FileStream() {
    if (buffer.file)
        StatAdd("Files/Open Now", -1.0f);
}

uint32_t FileStream::GetCapabilities() const { return 31; }
uint32_t FileStream::QueryCapabilities() const { return GetCapabilities(); }
bool FileStream::IsOpen() const { return buffer.file != nullptr; }

// Measures by seeking to the end and back, so the caller's position is kept. A stream in a failed
// state gives -1 even while the file is open.
int64_t FileStream::GetSize() {
    if (!IsOpen())
        return -1;
    const int64_t here = Tell();
    stream.seekg(0, std::ios_base::end);
    const int64_t end = Tell();
    stream.seekg(here, std::ios_base::beg);
    return end;
}

// seekg alone is enough for writing too, as the buffer ignores which side is asked for. An origin
// other than 0, 1 or 2 does nothing.
void FileStream::Seek(int64_t offset, int origin) {
    std::ios_base::seekdir dir;
    switch (origin) {
    case 0: dir = std::ios_base::beg; break;
    case 1: dir = std::ios_base::cur; break;
    case 2: dir = std::ios_base::end; break;
    default: return;
    }
    stream.seekg(offset, dir);
}

int64_t FileStream::Tell() {
    if (!IsOpen())
        return -1;
    return static_cast<int64_t>(stream.tellg());
}

// True only when all count bytes arrived. A read past the end leaves the stream failed, and later
// seeks and reads fail as well until Stream().clear() is called.
bool FileStream::Read(void* destination, size_t count) {
    stream.read(static_cast<char*>(destination), static_cast<std::streamsize>(count));
    return stream.good();
}

bool FileStream::Write(const void* source, size_t count) {
    stream.write(static_cast<const char*>(source), static_cast<std::streamsize>(count));
    return stream.good();
}

// Starts from the beginning wherever the position was, and leaves it after the data read. A closed
// file gives an empty vector because Tell returns -1.
std::vector<uint8_t> FileStream::ReadAll() {
    Seek(0, 2);
    const int64_t size = Tell();
    std::vector<uint8_t> data(size > 0 ? static_cast<size_t>(size) : 0);
    Seek(0, 0);
    if (!data.empty())
        Read(data.data(), data.size());
    return data;
}

// ---- whole-file helpers ----------------------------------------------------------

bool FileStream::ReadBinaryFile(const FilePath& path, std::string& out) {
    // The place is taken here, not in ReadWhole, so the log line names the overload that was
    // called.
    YQ_LOG_PLACE(here);
    return ReadWhole(path, out, here);
}
bool FileStream::ReadBinaryFile(const FilePath& path, std::vector<uint8_t>& out) {
    YQ_LOG_PLACE(here);
    return ReadWhole(path, out, here);
}
bool FileStream::ReadTextFile(const FilePath& path, std::string& out) {
    YQ_LOG_PLACE(here);
    return ReadWhole(path, out, here);
}

bool FileStream::WriteBinaryFile(const FilePath& path, const void* data, size_t length) {
    // Opening already empties an existing file and makes missing folders, so a zero length still
    // leaves an empty file and returns true.
    FileStream f(path, Mode::Create | Mode::Binary);
    if (!f.IsOpen())
        return false;
    return f.Write(data, length);
}

bool FileStream::WriteBinaryFile(const FilePath& path, const void* data1, size_t length1,
                                 const void* data2, size_t length2) {
    FileStream f(path, Mode::Create | Mode::Binary);
    if (!f.IsOpen())
        return false;
    // Both blocks go through one open and follow each other without a gap; when the first fails
    // the second is not tried.
    if (!f.Write(data1, length1))
        return false;
    return f.Write(data2, length2);
}

bool FileStream::WriteTextFile(const FilePath& path, std::string_view text) {
    return WriteBinaryFile(path, text.data(), text.size());
}

bool FileStream::WriteTextFileIfChanged(const FilePath& path, std::string_view text) {
    // An equal file is left alone, so its modification time stays. False therefore means either
    // unchanged or not written. A file that cannot be read counts as different and is written
    // again.
    if (FileSystem::Exists(path)) {
        std::string current;
        if (ReadTextFile(path, current) && current == text)
            return false;
    }
    FileStream f(path, Mode::Create | Mode::Binary | Mode::Read);
    if (!f.IsOpen())
        return false;
    return f.Write(text.data(), text.size());
}

} // namespace yq
