// Platform events as SDL hands them over, generated from the input: records copy
// their texts (up to and past 65,536 bytes) and the routing walks any sequence of
// kinds without a fault. The input picks each event's type, fields and text.

#include "Studio/App/PlatformQueue.h"
#include "Studio/App/PlatformRouting.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using yq::studio::PlatformEvent;

struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t Byte() {
        if (n == 0)
            return 0;
        --n;
        return *p++;
    }
    std::uint32_t Word() { return Byte() | (std::uint32_t(Byte()) << 8) | (std::uint32_t(Byte()) << 16); }
};

struct Routes final : yq::studio::PlatformRouteHost {
    std::size_t calls = 0;
    void ReleaseAllHeld() override { ++calls; }
    void OnAppBackground() override { ++calls; }
    void OnAppForeground() override { ++calls; }
    void RequestExit(const char*) override { ++calls; }
    void DeliverWorldLink(const std::string& link) override { calls += link.size() > 0; }
    void ToggleFullScreen() override { ++calls; }
    void ToInput(const yq::sdl::Event& e) override { calls += e.type != 0; }
    void ToClient(const yq::sdl::Event& e) override { calls += e.type != 0; }
};

const std::uint32_t kTypes[] = {0x103, 0x106, 0x100, 0x20F, 0x300, 0x302, 0x303, 0x1000, 0x1001, 0x1002,
                                0x1003, 0x1004, 0x8000, 0x400, 0x401, 0x700, 0x151, 0x209};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    yq::studio::BoundedQueue<PlatformEvent> queue(64, 1 << 20);
    std::vector<std::string> texts; // the SDL side's buffers, alive while copied
    int events = 0;
    while (in.n > 0 && events++ < 64) {
        const std::uint8_t op = in.Byte();
        yq::sdl::Event e = yq::sdl::MakeEvent(kTypes[op % std::size(kTypes)]);
        e.key.key = (op & 0x20) ? 0x0D : 0x40000044u;
        e.key.mod = std::uint16_t(in.Byte()) << 8;
        // A text of any length up to 70,000 bytes: the input's bytes repeated.
        const std::size_t length = in.Word() % 70001;
        std::string text(length, 'a');
        for (std::size_t i = 0; i < length && in.n > 0; ++i)
            text[i] = char(in.p[i % in.n]);
        if (op & 0x40) // an embedded zero ends the text early
            text.push_back('\0');
        texts.push_back(text);
        const char* p = (op & 0x80) ? nullptr : texts.back().c_str();
        switch (e.type) {
        case 0x302: e.edit.text = p; break;
        case 0x303: e.text.text = p; break;
        case 0x1000: case 0x1001: case 0x1002: case 0x1003: case 0x1004:
            e.drop.data = p;
            e.drop.source = (op & 0x10) ? p : nullptr;
            break;
        default:
            e.user.data1 = const_cast<char*>(p);
            break;
        }
        const bool link = e.type == 0x8000;
        PlatformEvent record;
        const bool ok = record.Assign(e, link);
        const std::size_t measured = p ? std::strlen(p) : 0;
        const bool carriesText = link || e.type == 0x302 || e.type == 0x303 || (e.type >= 0x1000 && e.type <= 0x1004);
        if (carriesText && ok != (measured < yq::studio::kMaxPlatformEventText))
            std::abort();
        if (!ok)
            continue;
        const std::uint64_t cost = record.Cost();
        queue.TryPush(std::move(record), cost);
    }
    texts.assign(texts.size(), std::string("overwritten")); // SDL reuses its buffers
    std::vector<PlatformEvent> records;
    queue.TakeAll(records);
    Routes routes;
    yq::studio::RoutePlatformEvents(records, routes);
    return 0;
}
