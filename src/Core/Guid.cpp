#include "Core/Guid.h"

#include "Core/XFile.h"
#include "Core/XNode.h"

#include <sys/random.h>

#include <mutex>
#include <random>

namespace yq {

namespace {

// The Guid engine lives apart from every other random source of the program so that
// seeding the script generator (math.randomseed and the like) never makes ids repeat.
struct GuidEngine {
    std::mutex mutex;
    std::mt19937_64 engine;

    GuidEngine() {
        const std::uint64_t high = OsRandom32();
        const std::uint64_t low = OsRandom32();
        engine.seed((high << 32) | low);
    }

    // One 32-bit draw from the kernel's random source; std::random_device only if
    // the system call is unavailable.
    static std::uint32_t OsRandom32() {
        std::uint32_t v = 0;
        if (getrandom(&v, sizeof v, 0) == static_cast<ssize_t>(sizeof v)) return v;
        std::random_device device;
        return static_cast<std::uint32_t>(device());
    }
};

GuidEngine& Engine() {
    static GuidEngine instance; // one-time creation, safe against concurrent first calls
    return instance;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

Guid Guid::Generate() {
    GuidEngine& e = Engine();
    std::lock_guard lock(e.mutex);
    Guid g;
    g.second = e.engine();
    g.first = e.engine();
    return g;
}

Guid Guid::FromString(std::string_view text) {
    std::size_t pos = 0;
    if (!text.empty() && text[0] == '{') pos = 1;
    std::uint64_t words[2] = {0, 0};
    int digits = 0;
    for (; pos < text.size() && digits < 32; ++pos) {
        const char c = text[pos];
        if (c == '-') continue;
        const int v = HexValue(c);
        if (v < 0) return Guid{};
        std::uint64_t& w = words[digits / 16];
        w |= static_cast<std::uint64_t>(v) << (60 - 4 * (digits % 16));
        ++digits;
    }
    if (digits < 32) return Guid{};
    return Guid{words[0], words[1]};
}

std::string Guid::ToString() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int k = 0; k < 32; ++k) {
        const std::uint64_t w = k < 16 ? first : second;
        out[static_cast<std::size_t>(k)] = kDigits[(w >> (60 - 4 * (k % 16))) & 0xF];
    }
    return out;
}

std::array<std::uint8_t, 16> Guid::ToBytes() const {
    std::array<std::uint8_t, 16> b{};
    for (int i = 0; i < 8; ++i) {
        b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(second >> (8 * i));
        b[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(first >> (8 * i));
    }
    return b;
}

Guid Guid::FromBytes(const std::uint8_t* bytes16) {
    Guid g;
    for (int i = 0; i < 8; ++i) {
        g.second |= static_cast<std::uint64_t>(bytes16[i]) << (8 * i);
        g.first |= static_cast<std::uint64_t>(bytes16[8 + i]) << (8 * i);
    }
    return g;
}

void XFileWrite(XFile& file, const Guid& value) {
    file.Save<std::uint64_t>(value.second);
    file.Save<std::uint64_t>(value.first);
}

void XFileRead(XFile& file, Guid& value) {
    file.Load(value.second);
    file.Load(value.first);
}

void XSer(XNode& node, Guid& value) {
    if (node.readMode)
        value = Guid::FromString(node.AsString());
    else
        node.SetString(value.ToString());
}

} // namespace yq
