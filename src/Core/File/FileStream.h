#pragma once
// FileStream: a byte stream over one open file, and the whole-file helpers most of
// the program uses to read or write a file in one go.
//
// Every construction counts in the statistics ("Files/Open Total", "Files/Open Now",
// "Files/Last File Open") and in the file-system open counter. Files are always
// binary: no line-ending translation, no byte-order marks.
//
//   using M = yq::FileStream::Mode;
//   yq::FileStream f(path, M::Read | M::Binary);
//   if (f.IsOpen()) { std::vector<uint8_t> b(f.GetSize()); f.Read(b.data(), b.size()); }

#include "Core/File/FilePath.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace yq {

// A character stream buffer that goes straight to the C runtime's FILE, which
// buffers; it holds no characters of its own.
class StdioStreamBuffer : public std::streambuf {
public:
    StdioStreamBuffer() = default;
    ~StdioStreamBuffer() override;
    StdioStreamBuffer(const StdioStreamBuffer&) = delete;
    StdioStreamBuffer& operator=(const StdioStreamBuffer&) = delete;

    FILE* file = nullptr;

protected:
    int_type overflow(int_type c) override;
    int_type pbackfail(int_type c) override;
    int_type underflow() override;
    int_type uflow() override;
    std::streamsize xsgetn(char* s, std::streamsize n) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override;
    int sync() override;
};

class FileStream {
public:
    // Open mode bits; combine with '|': Mode::Read | Mode::Binary.
    enum class Mode : uint32_t {
        None = 0,
        Read = 1,
        Write = 2,
        Binary = 4,
        Create = 8,    // make missing folders and the file; implies Write; empties it
        Temporary = 16 // the file goes away when its last handle closes
    };

    FileStream(const FilePath& path, Mode mode);
    explicit FileStream(const FilePath& path); // Read | Binary
    FileStream(std::string_view utf8Path, Mode mode);
    FileStream(const char* utf8Path, Mode mode);
    virtual ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    virtual uint32_t GetCapabilities() const; // always 31
    virtual int64_t GetSize();                // -1 when closed
    virtual bool IsOpen() const;
    virtual void Seek(int64_t offset, int origin); // 0 start, 1 current, 2 end
    virtual int64_t Tell();                        // -1 when closed
    virtual bool Read(void* destination, size_t count);
    virtual bool Write(const void* source, size_t count);
    virtual uint32_t QueryCapabilities() const;
    virtual std::vector<uint8_t> ReadAll();

    std::iostream& Stream() { return stream; }

    // Whole-file helpers. Reads give false (output untouched, nothing logged) for a
    // path that is not a regular file.
    static bool ReadBinaryFile(const FilePath& path, std::string& out);
    static bool ReadBinaryFile(const FilePath& path, std::vector<uint8_t>& out);
    static bool ReadTextFile(const FilePath& path, std::string& out);
    static bool WriteBinaryFile(const FilePath& path, const void* data, size_t length);
    static bool WriteBinaryFile(const FilePath& path, const void* data1, size_t length1,
                                const void* data2, size_t length2);
    static bool WriteTextFile(const FilePath& path, std::string_view text);
    // True only when the file was written (its content differed or it was missing).
    static bool WriteTextFileIfChanged(const FilePath& path, std::string_view text);

private:
    void Open(const FilePath& path, Mode mode);

    StdioStreamBuffer buffer;
    std::iostream stream{&buffer};
};

constexpr FileStream::Mode operator|(FileStream::Mode a, FileStream::Mode b) {
    return static_cast<FileStream::Mode>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr bool operator&(FileStream::Mode a, FileStream::Mode b) {
    return (static_cast<uint32_t>(a) & static_cast<uint32_t>(b)) != 0;
}

// The C runtime handle for one of the twenty valid mode values, else null without
// touching the file system. Temporary modes unlink the name right after opening, so
// the file goes away with its last handle.
FILE* OpenFileWithMode(const FilePath& path, FileStream::Mode mode);
// The mode text of a valid mode value, null for any other.
const char* FileModeText(FileStream::Mode mode);
// Opens the file behind an open handle again with another mode; the first stays open.
FILE* ReopenFileWithMode(FILE* file, FileStream::Mode mode);

} // namespace yq
