#include "Core/XFile.h"

#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/FilesInside.h"

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <system_error>

namespace yq {

void XFile::ThrowLoadFailed() { throw std::runtime_error("XFile: File data load failed."); }

XFile::XFile(const void* p, size_t count) : data_(count, '\0') {
    if (p && count)
        std::memcpy(data_.data(), p, count);
}

void XFile::Clear() {
    std::string().swap(data_);
    pos_ = 0;
}

void XFile::SaveString(std::string_view text) {
    const uint64_t n64 = text.size();
    if (n64 < 255) {
        // The length byte and the text grown into place at once.
        const size_t at = data_.size();
        const size_t n = text.size();
        data_.resize_and_overwrite(at + 1 + n, [&](char* d, size_t) {
            d[at] = static_cast<char>(n);
            if (n)
                std::memcpy(d + at + 1, text.data(), n);
            return at + 1 + n;
        });
        return;
    }
    const uint32_t n = n64 > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(n64);
    data_.push_back('\xFF');
    Save(n);
    SaveBytes(text.data(), n);
}

void XFile::WriteString(std::string_view text) {
    Save(static_cast<uint32_t>(text.size()));
    SaveBytes(text.data(), text.size());
}

uint64_t XFile::PatchU16(uint64_t offset, uint16_t value) {
    if (offset <= data_.size() && data_.size() - offset >= 2)
        std::memcpy(data_.data() + offset, &value, 2);
    return offset + 2;
}

uint64_t XFile::PatchU32(uint64_t offset, uint32_t value) {
    if (offset <= data_.size() && data_.size() - offset >= 4)
        std::memcpy(data_.data() + offset, &value, 4);
    return offset + 4;
}

void XFile::LoadBytes(void* out, size_t n) {
    if (Remaining() < n)
        ThrowLoadFailed();
    if (n)
        std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
}

void XFile::LoadString(std::string& out) { out.assign(LoadStringView()); }

void XFile::ReadString(std::string& out) { out.assign(ReadStringView()); }

std::string_view XFile::LoadStringView() {
    uint8_t l;
    Load(l);
    uint32_t n = l;
    if (l == 255)
        Load(n);
    if (Remaining() < n)
        ThrowLoadFailed();
    const std::string_view text(data_.data() + pos_, n);
    pos_ += n;
    return text;
}

std::string_view XFile::ReadStringView() {
    uint32_t n;
    Load(n);
    if (Remaining() < n)
        ThrowLoadFailed();
    const std::string_view text(data_.data() + pos_, n);
    pos_ += n;
    return text;
}

uint16_t XFile::LoadTypeVer(uint16_t expectedTag, uint16_t highest) {
    uint16_t tag;
    Load(tag);
    if (tag != expectedTag)
        throw std::runtime_error("XFile: LoadTypeVer: Serializable type mismatch.");
    uint16_t version;
    Load(version);
    if (version > highest)
        throw std::runtime_error("XFile: LoadTypeVer: Serializable version mismatch.");
    return version;
}

bool XFile::SaveToFile(const FilePath& path) const {
    const uint8_t header[4] = {kMagic[0], kMagic[1], kMagic[2], kVersion};
    // Through a temporary beside the file: a reader never sees half a record file. The
    // folder is made when missing, as for every file written whole.
    const FilePath folder = path.GetParent();
    if (!folder.IsEmpty() && !FileSystem::IsDirectory(folder))
        FileSystem::CreateDir(folder);
    std::string bytes(reinterpret_cast<const char*>(header), 4);
    bytes.append(reinterpret_cast<const char*>(data_.data()), data_.size());
    return FileSystem::ReplaceFile(path.NativeText(), bytes);
}

bool XFile::SaveToFile(std::string_view utf8Path) const {
    try {
        return SaveToFile(FilePath::FromUtf8(utf8Path));
    } catch (const std::system_error&) {
        return false; // a name that is not UTF-8 names no file
    }
}

namespace {
bool HeaderOk(const char* p) {
    return static_cast<uint8_t>(p[0]) == XFile::kMagic[0] && static_cast<uint8_t>(p[1]) == XFile::kMagic[1] &&
           static_cast<uint8_t>(p[2]) == XFile::kMagic[2] && static_cast<uint8_t>(p[3]) <= XFile::kVersion;
}
} // namespace

bool XFile::LoadFromFile(const FilePath& path) {
    pos_ = 0;
    if (!FileStream::ReadBinaryFile(path, data_)) {
        Clear();
        return false;
    }
    // Every file SaveToFile writes has the 4-byte header, also one of an empty
    // buffer; a shorter file, or another header, is not ours.
    if (data_.size() < 4 || !HeaderOk(data_.data())) {
        Clear();
        return false;
    }
    pos_ = 4;
    return true;
}

bool XFile::LoadFromFile(std::string_view utf8Path) {
    try {
        return LoadFromFile(FilePath::FromUtf8(utf8Path));
    } catch (const std::system_error&) {
        Clear();
        return false;
    }
}

bool XFile::CheckHeader() {
    if (Remaining() < 8)
        return true;
    const char* p = data_.data() + pos_;
    pos_ += 4;
    if (!HeaderOk(p)) {
        Clear();
        return false;
    }
    return true;
}

bool XFile::Compress(XFile& destination, int level) const {
    destination.Clear();
    if (data_.empty())
        return true;
    std::string out(ZSTD_compressBound(data_.size()), '\0');
    const size_t r = ZSTD_compress(out.data(), out.size(), data_.data(), data_.size(), level);
    if (ZSTD_isError(r))
        return false;
    out.resize(r);
    out.shrink_to_fit();
    destination.data_ = std::move(out);
    return true;
}

bool XFile::Decompress(XFile& destination, uint64_t maxSize) const {
    destination.Clear();
    if (data_.empty())
        return true;
    const unsigned long long size = ZSTD_getFrameContentSize(data_.data(), data_.size());
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR)
        return false;
    const uint64_t cap = std::min(maxSize, kMaxDecompressedSize);
    if (size > cap)
        return false;
    const size_t frame = ZSTD_findFrameCompressedSize(data_.data(), data_.size());
    if (ZSTD_isError(frame) || frame != data_.size())
        return false;
    // The header's size is only a claim: the output grows with what the blocks really
    // produce, never past the cap, and must end exactly at the claimed size.
    std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream*)> stream(ZSTD_createDStream(), &ZSTD_freeDStream);
    if (!stream || ZSTD_isError(ZSTD_initDStream(stream.get())))
        return false;
    constexpr uint64_t kFirstStep = 64 * 1024;
    std::string out(static_cast<size_t>(std::min<uint64_t>(size, kFirstStep)), '\0');
    ZSTD_inBuffer in{data_.data(), data_.size(), 0};
    size_t produced = 0;
    for (;;) {
        ZSTD_outBuffer o{out.data(), out.size(), produced};
        const size_t r = ZSTD_decompressStream(stream.get(), &o, &in);
        if (ZSTD_isError(r))
            return false;
        produced = o.pos;
        if (produced > size)
            return false;
        if (r == 0)
            break; // the frame is complete
        if (produced < out.size()) {
            if (in.pos == in.size)
                return false; // the frame needs more input than there is
            continue;
        }
        // The output is full and the frame goes on: room for one byte past the claim
        // is enough to tell a lying header.
        const uint64_t room = std::min<uint64_t>(size + 1, cap + 1);
        if (out.size() >= room)
            return false;
        out.resize(static_cast<size_t>(std::min<uint64_t>(room, std::max<uint64_t>(out.size() * 2ull, kFirstStep))));
    }
    if (produced != size)
        return false;
    out.resize(produced);
    destination.data_ = std::move(out);
    return true;
}

} // namespace yq
