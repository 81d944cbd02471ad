#pragma once
// XFile: the engine's binary serialiser, a growable byte buffer with a read position.
//
// Writes append at the end and never move the read position; reads start at the
// read position and throw std::runtime_error "XFile: File data load failed." when
// fewer bytes remain than the value needs (nothing is allocated for a text before
// its bytes are known to be there). Values are little-endian memory images with no
// padding between fields.
//
// Texts: short-length coding (SaveString/LoadString): one length byte, or 0xFF and
// a 32-bit length for 255 bytes and more; long-length coding (WriteString /
// ReadString): a 32-bit length. Evolving records start with a 16-bit tag and a
// 16-bit version (SaveTypeVer / LoadTypeVer).
//
// Files written by SaveToFile begin with FF 5C FF 01 (magic, format version 1).
// Compressed buffers are one zstd frame with the content size in its header;
// Decompress takes a cap that suits the caller's data and allocates nothing past it.

#include "Core/File/FilePath.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace yq {

static_assert(std::endian::native == std::endian::little, "XFile stores memory images");

class XFile {
public:
    static constexpr uint8_t kMagic[3] = {0xFF, 0x5C, 0xFF};
    static constexpr uint8_t kVersion = 1;
    static constexpr uint64_t kMaxDecompressedSize = 4294967296ull; // 4 GiB

    XFile() = default;
    explicit XFile(std::string data) : data_(std::move(data)) {}
    // count bytes copied from p; a null p gives count zero bytes.
    XFile(const void* p, size_t count);
    XFile(XFile&&) noexcept = default;
    XFile& operator=(XFile&&) noexcept = default;
    XFile(const XFile&) = default;
    XFile& operator=(const XFile&) = default;

    // Empties the data, gives its memory back and rewinds.
    void Clear();

    const std::string& Data() const { return data_; }
    std::string& Data() { return data_; }
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(data_.data()); }
    size_t Size() const { return data_.size(); }
    uint64_t GetReadPos() const { return pos_; }
    void SetReadPos(uint64_t pos) { pos_ = pos; }
    // Bytes left after the read position (0 when it is at or past the end).
    size_t Remaining() const { return pos_ < data_.size() ? data_.size() - static_cast<size_t>(pos_) : 0; }

    // ---- writing -------------------------------------------------------------------
    template <class T>
    void Save(const T& v) {
        SaveAll(v);
    }
    // The values one after the other, as Save of each in turn writes them, grown once:
    // records of many small fields write their fixed runs this way.
    template <class... T>
    void SaveAll(const T&... v) {
        static_assert((std::is_trivially_copyable_v<T> && ...), "XFile::Save takes plain values");
        constexpr size_t n = (sizeof(T) + ...);
        const size_t at = data_.size();
        // In place when the capacity holds them (no call, no zero fill); the string's
        // own geometric growth when not. The count passed in may be the grown capacity.
        data_.resize_and_overwrite(at + n, [&](char* d, size_t) {
            char* p = d + at;
            ((PutImage(p, v), p += sizeof(T)), ...);
            return at + n;
        });
    }
    void SaveBytes(const void* p, size_t n) {
        if (n)
            data_.append(static_cast<const char*>(p), n);
    }
    void SaveString(std::string_view text);
    void WriteString(std::string_view text);
    void SaveTypeVer(uint16_t tag, uint16_t version) { SaveAll(tag, version); }
    // Overwrite a field already written; nothing changes when it is not inside the data.
    uint64_t PatchU16(uint64_t offset, uint16_t value);
    uint64_t PatchU32(uint64_t offset, uint32_t value);

    // ---- reading -------------------------------------------------------------------
    // Inline: records read field by field, and a call per field cost more than the field.
    template <class T>
    void Load(T& out) {
        static_assert(std::is_trivially_copyable_v<T>, "XFile::Load takes plain values");
        if (Remaining() < sizeof(T))
            ThrowLoadFailed();
        const char* p = data_.data() + pos_;
        if constexpr (std::is_same_v<T, bool>)
            out = *p != 0;
        else
            std::memcpy(&out, p, sizeof(T));
        pos_ += sizeof(T);
    }
    template <class T>
    T Load() {
        T v{};
        Load(v);
        return v;
    }
    uint32_t LoadU32() { return Load<uint32_t>(); }
    uint64_t LoadU64() { return Load<uint64_t>(); }
    void ReadBytes16(void* out) { LoadBytes(out, 16); }
    // Copies n bytes or throws without moving the read position.
    void LoadBytes(void* out, size_t n);
    void LoadString(std::string& out);
    void ReadString(std::string& out);
    // The same texts seen where they lie in the buffer, not copied: valid until the
    // buffer is next written or moved.
    std::string_view LoadStringView();
    std::string_view ReadStringView();
    std::string LoadString() {
        std::string s;
        LoadString(s);
        return s;
    }
    // Reads tag and version; throws on a wrong tag or a version above `highest`.
    uint16_t LoadTypeVer(uint16_t expectedTag, uint16_t highest);

    // ---- files and headers ---------------------------------------------------------
    bool SaveToFile(const FilePath& path) const;
    bool SaveToFile(std::string_view utf8Path) const;
    // The whole file; its header is tested and skipped. A file without a valid
    // header (also one shorter than the header) leaves the buffer empty: false.
    bool LoadFromFile(const FilePath& path);
    bool LoadFromFile(std::string_view utf8Path);
    // Tests and skips a header at the read position of a buffer filled another way.
    // Fewer than 8 bytes left: true, nothing read. A wrong header clears the buffer.
    bool CheckHeader();

    // ---- compression (this buffer is the source) ----------------------------------
    bool Compress(XFile& destination, int level) const;
    // False, with the destination empty, when the frame is bad, declares no size, or
    // declares more than maxSize bytes (or more than 4 GiB).
    bool Decompress(XFile& destination, uint64_t maxSize) const;

    [[noreturn]] static void ThrowLoadFailed();

private:
    template <class T>
    static void PutImage(char* p, const T& v) {
        if constexpr (std::is_same_v<T, bool>)
            *p = v ? '\1' : '\0';
        else
            std::memcpy(p, &v, sizeof(T));
    }

    std::string data_;
    uint64_t pos_ = 0;
};

} // namespace yq
